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

// In a table sorted by lowest z (as STL::readMesh leaves it), removes every
// triangle whose three corners equal, in any order, those of a triangle
// before it, keeping the order of the rest; returns how many were removed.
// Corners are equal as in sameVertex (0 and -0 alike; a NaN coordinate
// equals nothing, so such a triangle is never a duplicate).  The first of a
// group is kept: it is the one the loop ordering would have chained, the
// others being skipped or left as open contours of their own.  Only
// triangles with the same lowest z are compared (duplicates always have
// it), so an unsorted table may keep some duplicates.  O(n) expected, one
// pass, with a table the size of the largest run of equal lowest z.
uint32_t dropDuplicateTriangles(std::vector<Tri>& tris);

}  // namespace plyframe
