// The sweep's crossing set: the triangles of the window startTri..endTri
// whose highest corner still reaches the plane, in increasing index order.
//
// The window's start stops at the first triangle that still reaches the
// plane, so one tall triangle (a wall spanning the part's height) keeps every
// later triangle in the window for the rest of the sweep.  The set drops the
// triangles that end below the plane as the sweep passes them, so a layer's
// selection looks at about the triangles that cross it; the selection over
// the set gives the same triangles in the same order as over the window.
#pragma once

#include <cstdint>
#include <vector>

#include "plyframe/stl.h"

namespace plyframe {

class CrossingSet {
 public:
  // Call after sameHeightTri(zLevel) has moved the window to start..end:
  // takes in the triangles the window gained, drops those before start and
  // those whose highest z is below zLevel (the plane only rises).
  void update(const std::vector<Tri>& tris, uint32_t start, uint32_t end, float zLevel);
  const std::vector<uint32_t>& ids() const { return ids_; }
  // Whether the last update's plane has the same triangles on the same sides
  // as the plane of the update before it: no corner lies between the two
  // planes or on either, so nothing entered or left the set and no corner
  // changed side.  Everything a layer's contours are chained from is then
  // the same; only where the plane cuts the edges differs.
  bool sameSides() const { return sameSides_; }

 private:
  // A member with its corners' heights (the highest apart, minus infinity
  // when one is NaN), so that an update reads the set and not the table.
  struct Entry {
    uint32_t id;
    float z[3];
    float top;
  };
  std::vector<Entry> entries_;
  std::vector<uint32_t> ids_;  // the same members' indexes
  uint64_t next_ = 0;  // first index not taken in yet
  bool sameSides_ = false;
  // From the last update: the lowest corner above its plane (of the set, or
  // the lowest bottom still to be taken in), and whether a corner of the set
  // lay on the plane.
  bool updated_ = false;
  bool onCorner_ = false;
  float nextCorner_ = 0;
};

}  // namespace plyframe
