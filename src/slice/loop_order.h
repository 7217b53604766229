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
// "First met" is the order of a walk over the 1 mm buckets of the end
// triangle's corners 0, 1, 2, each in add order.
//
// Candidates come from the store's exact lists (forEachOnEdges for the
// crossing edges of the end triangle, forEachAtCorner for bridges), never
// from walking buckets: a finely tessellated wall puts thousands of corners
// in one bucket.  Each scan and each bridge looks at no more than
// crowdLimit live triangles per edge or corner of the end triangle, in add
// order; the chain is exactly the one described above wherever no edge or
// corner holds more (in a closed mesh an edge holds two triangles).  Where
// one does (many triangles on one edge, many open chains ending at one
// corner, thousands of copies of one facet), the choice is made among the
// first crowdLimit of them, so that such a tangle costs a bounded amount
// per triangle attached instead of a scan of the whole tangle.
//
// Cost: the store's lists are built once per plane, in O(m) for the m
// triangles of the store; each attached triangle then costs O(crowdLimit)
// at worst and O(1) on a closed mesh, and every removed triangle is unlinked
// from each list once.  So a layer orders in O(m * crowdLimit) at worst and
// O(m) on ordinary meshes, with no quadratic case.
inline constexpr uint32_t kCrowdLimit = 64;
std::pair<std::vector<uint32_t>, loopStruct> orderTris(const std::vector<Tri>& tris, float zLevel,
                                                       layerHash& l, uint32_t crowdLimit = kCrowdLimit);
// The same chain as the store's local numbers (see layerHash::tri).
std::pair<std::vector<uint32_t>, loopStruct> orderLocals(float zLevel, layerHash& l,
                                                         uint32_t crowdLimit = kCrowdLimit);

}  // namespace plyframe
