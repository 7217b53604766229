#include "slice/duplicate_triangles.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/parallel.h"
#include "slice/triangle_z.h"

namespace plyframe {

namespace {

// Tables below this are searched on the caller's thread alone.
constexpr size_t kParallelTris = size_t{1} << 16;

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
  bool operator==(const Canonical& o) const {
    return sameVertex(v[0], o.v[0]) && sameVertex(v[1], o.v[1]) && sameVertex(v[2], o.v[2]);
  }
};

// A hash of the triangle's corners that does not depend on their order (a
// sum of one hash per corner): triangles with the same corners hash alike,
// so only those are compared corner by corner.
uint64_t cornersHash(const Tri& t) {
  uint64_t sum = 0;
  for (const Vertex& c : t.v) {
    uint64_t h = (uint64_t(coordBits(c.x)) | uint64_t(coordBits(c.y)) << 32) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(coordBits(c.z)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    sum += h * 0xFF51AFD7ED558CCDull;
  }
  return sum ^ (sum >> 32);
}

// Removes the repeats in tris[begin, end), which starts and ends at the
// boundaries of runs of equal lowest z, moving the rest to the front of the
// range in order; returns how many are kept.  Each run is searched on its
// own, through a small open-addressing table (slot = kept position in the
// run + 1, 0 free, with 32 bits of the hash beside it) that stays in the
// caches, and a run of one triangle costs nothing.
size_t dropInRange(std::vector<Tri>& tris, size_t begin, size_t end) {
  std::vector<uint32_t> slots, hashes;
  size_t kept = begin;
  for (size_t runBegin = begin; runBegin < end;) {
    const float bottom = triBottom(tris[runBegin]);
    size_t runEnd = runBegin + 1;
    while (runEnd < end && triBottom(tris[runEnd]) == bottom) ++runEnd;
    const size_t runStart = kept;
    if (runEnd - runBegin == 1) {
      tris[kept++] = tris[runBegin];
    } else {
      size_t cap = 16;
      while (cap < 2 * (runEnd - runBegin)) cap *= 2;
      slots.assign(cap, 0);
      hashes.resize(cap);
      for (size_t i = runBegin; i < runEnd; ++i) {
        const uint64_t h = cornersHash(tris[i]);
        const uint32_t h32 = uint32_t(h);
        size_t at = static_cast<size_t>(h >> 40) & (cap - 1);
        bool repeat = false;
        for (; slots[at] != 0; at = (at + 1) & (cap - 1)) {
          if (hashes[at] == h32 && Canonical(tris[runStart + slots[at] - 1]) == Canonical(tris[i])) {
            repeat = true;
            break;
          }
        }
        if (repeat) continue;
        tris[kept] = tris[i];
        slots[at] = static_cast<uint32_t>(kept - runStart + 1);
        hashes[at] = h32;
        ++kept;
      }
    }
    runBegin = runEnd;
  }
  return kept - begin;
}

}  // namespace

uint32_t dropDuplicateTriangles(std::vector<Tri>& tris) {
  const size_t n = tris.size();
  if (n == 0) return 0;
  // Duplicates share their lowest z, so in the sorted table they lie in one
  // run of equal lowest z.  A large table is cut into parts at run
  // boundaries, searched at once, and the parts' kept triangles then close
  // up in order.
  const unsigned parts = n < kParallelTris ? 1 : std::min(HardwareThreads(), 8u);
  std::vector<size_t> cut(parts + 1, n);
  cut[0] = 0;
  for (unsigned p = 1; p < parts; ++p) {
    size_t at = std::max(cut[p - 1], n * p / parts);
    while (at > cut[p - 1] && at < n && triBottom(tris[at]) == triBottom(tris[at - 1])) ++at;
    cut[p] = at;
  }
  std::vector<size_t> kept(parts, 0);
  if (parts == 1) {
    kept[0] = dropInRange(tris, 0, n);
  } else {
    ParallelFor(parts, parts, [&](size_t p) { kept[p] = dropInRange(tris, cut[p], cut[p + 1]); });
  }
  size_t to = 0;
  for (unsigned p = 0; p < parts; ++p) {
    if (to != cut[p] && kept[p] > 0) std::memmove(&tris[to], &tris[cut[p]], kept[p] * sizeof(Tri));
    to += kept[p];
  }
  const uint32_t dropped = static_cast<uint32_t>(n - to);
  tris.resize(to);
  return dropped;
}

}  // namespace plyframe
