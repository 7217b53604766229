// Triangle cutting: the segment along which a layer plane meets a triangle.
#pragma once

#include <cstdint>
#include <vector>

#include "plyframe/stl.h"

namespace plyframe {

// One cut segment, millimetres: (x1, y1) is its first end, (x2, y2) its second.
struct point {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool used = false;
};
using points = std::vector<point>;

// Cuts one triangle at zLevel.  The edges are walked as (0,1), (0,2), (1,2),
// each from its lower-numbered corner a to b; an edge gives a crossing when
// zLevel lies between a.z and b.z, ends included, at
// a + (b - a) * (zLevel - a.z) / (b.z - a.z) (d = 0 for a level edge), single
// precision.  The first crossing is (x1, y1), the second (x2, y2); the walk
// stops there.  Ends not found stay 0.  So a corner on the plane gives its
// own x, y; corner 0 on the plane gives a zero-length segment.
point calulateIntersections(float zLevel, const Tri& t);

// One segment per entry of chain, in chain order.
points cutTris(const std::vector<Tri>& tris, float zLevel, const std::vector<uint32_t>& chain);
// The same from the chain's triangles themselves; the second form fills out,
// reusing its storage.
points cutChain(float zLevel, const std::vector<Tri>& chainTris);
void cutChain(float zLevel, const std::vector<Tri>& chainTris, points& out);

}  // namespace plyframe
