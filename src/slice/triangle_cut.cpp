/*
 * Each triangle of a chain becomes one segment at the same position, so the chain's contour order
 * carries over to the segments, whichever form supplies the triangles.
 */
#include "slice/triangle_cut.h"

namespace plyframe {

point calulateIntersections(float zLevel, const Tri& t) {
  static constexpr int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  point out;
  int found = 0;
  for (const auto& e : kEdges) {
    const Vertex& a = t.v[e[0]];
    const Vertex& b = t.v[e[1]];
    if ((zLevel > a.z && zLevel > b.z) || (zLevel < a.z && zLevel < b.z)) continue;
    // A level edge that gets here lies on the plane, and dividing would be 0/0. Otherwise a.z = 1,
    // b.z = 3, zLevel = 1.5 gives d = 0.25.
    float d = a.z == b.z ? 0.0f : (zLevel - a.z) / (b.z - a.z);
    float x = (b.x - a.x) * d + a.x;
    float y = (b.y - a.y) * d + a.y;
    if (found == 0) {
      out.x1 = x;
      out.y1 = y;
      found = 1;
    } else {
      out.x2 = x;
      out.y2 = y;
      return out;
    }
  }
  return out;
}

points cutTris(const std::vector<Tri>& tris, float zLevel, const std::vector<uint32_t>& chain) {
  points out;
  out.reserve(chain.size());
  for (uint32_t id : chain) out.push_back(calulateIntersections(zLevel, tris[id]));
  return out;
}

void cutChain(float zLevel, const std::vector<Tri>& chainTris, points& out) {
  out.resize(chainTris.size());
  // Whole segments are assigned, so a used flag left in out is cleared too.
  for (size_t i = 0; i < chainTris.size(); ++i) out[i] = calulateIntersections(zLevel, chainTris[i]);
}

points cutChain(float zLevel, const std::vector<Tri>& chainTris) {
  points out;
  cutChain(zLevel, chainTris, out);
  return out;
}

}  // namespace plyframe
