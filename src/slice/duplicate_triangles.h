// Duplicate triangles: facets that repeat the three corners of another.
//
// A mesh that repeats a facet has a surface of zero thickness there: the
// repeat can never close a contour, and thousands of repeats of one facet
// (a broken export, a hostile file) would make every layer's loop ordering
// and drawing chain through all of them.  The sweep drops them once, before
// the first plane, and says how many it dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "plyframe/mesh.h"

namespace plyframe {

// Removes every triangle whose three corners equal, in any order, those of
// a triangle before it in the table, keeping the order of the rest; returns
// how many were removed.  Corners are equal as in sameVertex (0 and -0
// alike; a NaN coordinate equals nothing, so such a triangle is never a
// duplicate).  The first of a group is kept: in the table sorted by lowest
// z it is the one the loop ordering would have chained, the others being
// skipped or left as open contours of their own.  O(n) expected, one pass.
uint32_t dropDuplicateTriangles(std::vector<Tri>& tris);

}  // namespace plyframe
