// Loop repair and fill classification: solid or hole for closed loops, and
// one joining pass over the open contours of a layer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "plyframe/stl.h"
#include "slice/triangle_cut.h"

namespace plyframe {

// The window within which open contour ends are joined, millimetres per axis.
constexpr double kMergeTolerance = 0.1;

// Solid (true) or hole for a closed loop's triangles: an area-weighted vote
// of the triangles' normals (right-hand rule over the stored corner order)
// on pointing away from the loop's centre.  A tie, e.g. all areas zero, is a
// hole.  The normals stored in the file play no part.
bool isFilledArea(const std::vector<Tri>& tris, const std::vector<uint32_t>& loop);
// The same over the loop's triangles themselves, in chain order.
bool isFilledArea(const std::vector<Tri>& loopTris);

// Whether an end of a and an end of b lie within tolerance on both axes
// (strictly; differences in single precision, compared in double).  A square
// window, not a distance.
bool pointClose(const point& a, const point& b, double tolerance);

// One greedy pass: each contour, in order, joins the first later-or-earlier
// unused contour whose first or last segment is close to its own first or
// last segment; the joined contour is the first's segments followed by the
// second's, nothing reversed.  Joined contours come first, then the unjoined
// ones in input order.  Returns the contours and the number of joined pairs.
// Many contours are searched through a grid of their ends in which a contour,
// once joined or found to have no partner, is passed over for good: close to
// O(n log n) for n contours, also when thousands of them end at one point.
std::pair<std::vector<points>, int> mergeFaultyLoops(const std::vector<points>& loops);

}  // namespace plyframe
