// Loop ordering: chains the triangles of a layer store into contour order,
// walking across shared edges that cross the plane.
//
// Topology is exact: two corners are the same when x, y and z are equal as
// floats.  Distances only choose among loose bridges (a triangle that touches
// the chain's end at a single corner).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "plyframe/stl.h"
#include "slice/triangle_store.h"

namespace plyframe {

struct loopStruct {
  bool perfectLoop = true;    // the chain closed on itself
  int looseTriangle = 0;      // triangles attached through a single shared corner
  int duplicateTriangle = 0;  // candidates skipped as repeats of the end's neighbour (encounters)
};

struct Connection {
  bool connected = false;
  uint8_t matches = 0;  // equal corner pairs over all 3 x 3 pairs
};

// Whether a shares with b exactly two corners whose z lie strictly on either
// side of zLevel (an edge ending on the plane never counts).
Connection connectedTri(const Tri& a, const Tri& b, float zLevel);

// Straight distance in double precision.
double pointDistance3d(const Vertex& a, const Vertex& b);

// The bridge measure of a and b sharing corner aOmit of a (= corner bOmit of
// b): the smallest distance from a corner of a strictly across the plane from
// the shared corner to any corner of b (the pair aOmit/bOmit left out);
// 1e9 when no corner of a qualifies.
float closestPoint(const Tri& a, const Tri& b, int aOmit, int bOmit, float zLevel);

// At the first shared corner (a's corners outer, b's inner): the measure of
// closestPoint and true; (0, false) when no corner is shared.
std::pair<float, bool> looseConnection(const Tri& a, const Tri& b, float zLevel);

// Takes one chain out of the store, which must not be empty: starts at pop(),
// extends the tail across connected triangles (restarting each scan at the
// newly attached triangle), closes when the first triangle connects to the
// last, bridges a gap with the loose triangle of smallest measure (ties: the
// first met), and when the tail is stuck marks the chain open and extends the
// head the same way.  A candidate repeating all three corners of the end's
// neighbour is skipped (and counted) once the chain holds three triangles.
//
// A scan walks the end triangle's three 1 mm buckets unless each holds more
// than walkLimit entries, and then asks the store's exact index: the chain is
// the same either way.  Walking is cheaper for ordinary buckets; a bucket of
// a finely tessellated wall holds thousands of corners, and walking those for
// every triangle attached made a layer quadratic in its triangles.  The limit
// was measured on a 2.4M-triangle field of pins (walks) against 100k- to
// 500k-sided walls (index).
inline constexpr uint32_t kBucketWalkLimit = 1024;
std::pair<std::vector<uint32_t>, loopStruct> orderTris(const std::vector<Tri>& tris, float zLevel,
                                                       layerHash& l,
                                                       uint32_t walkLimit = kBucketWalkLimit);

}  // namespace plyframe
