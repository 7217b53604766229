#include "slice/duplicate_triangles.h"

#include <algorithm>
#include <bit>

#include "slice/triangle_z.h"

namespace plyframe {

namespace {

// A coordinate's bits with -0 folded onto 0, so that corners equal as floats
// give equal keys.
uint32_t coordBits(float f) { return f == 0.0f ? 0u : std::bit_cast<uint32_t>(f); }

struct CornerKey {
  uint32_t x, y, z;
  bool operator<(const CornerKey& o) const {
    return x != o.x ? x < o.x : (y != o.y ? y < o.y : z < o.z);
  }
};

// The triangle's corners in one order that does not depend on the order they
// are stored in.
struct Canonical {
  Vertex v[3];
  explicit Canonical(const Tri& t) {
    CornerKey k[3];
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) k[i] = {coordBits(t.v[i].x), coordBits(t.v[i].y), coordBits(t.v[i].z)};
    std::sort(order, order + 3, [&](int a, int b) { return k[a] < k[b]; });
    for (int i = 0; i < 3; ++i) v[i] = t.v[order[i]];
  }
  uint64_t hash() const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const Vertex& c : v)
      for (float f : {c.x, c.y, c.z}) {
        h = (h ^ coordBits(f)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
      }
    return h;
  }
  bool operator==(const Canonical& o) const {
    return sameVertex(v[0], o.v[0]) && sameVertex(v[1], o.v[1]) && sameVertex(v[2], o.v[2]);
  }
};

}  // namespace

uint32_t dropDuplicateTriangles(std::vector<Tri>& tris) {
  // Duplicates share their lowest z, so in the sorted table they lie in one
  // run of equal lowest z: each run is searched on its own, through a small
  // open-addressing table (slot = kept position + 1, 0 free) that stays in
  // the caches, and a run of one triangle costs nothing.
  std::vector<uint32_t> slots;
  size_t kept = 0;
  for (size_t begin = 0; begin < tris.size();) {
    const float bottom = triBottom(tris[begin]);
    size_t end = begin + 1;
    while (end < tris.size() && triBottom(tris[end]) == bottom) ++end;
    const size_t runStart = kept;
    if (end - begin == 1) {
      tris[kept++] = tris[begin];
    } else {
      size_t cap = 16;
      while (cap < 2 * (end - begin)) cap *= 2;
      slots.assign(cap, 0);
      for (size_t i = begin; i < end; ++i) {
        const Canonical c(tris[i]);
        size_t at = static_cast<size_t>(c.hash() >> 20) & (cap - 1);
        bool repeat = false;
        for (; slots[at] != 0; at = (at + 1) & (cap - 1))
          if (Canonical(tris[runStart + slots[at] - 1]) == c) {
            repeat = true;
            break;
          }
        if (repeat) continue;
        tris[kept] = tris[i];
        slots[at] = static_cast<uint32_t>(kept - runStart + 1);
        ++kept;
      }
    }
    begin = end;
  }
  const uint32_t dropped = static_cast<uint32_t>(tris.size() - kept);
  tris.resize(kept);
  return dropped;
}

}  // namespace plyframe
