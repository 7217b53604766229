// The order a mesh is sliced in: by each triangle's lowest corner z, ties in
// table order.  A triangle with a NaN z spans no height: its lowest (and
// highest) z is minus infinity, so it sorts first and no plane selects it.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "plyframe/mesh.h"

namespace plyframe {

inline bool AnyNanZ(const Tri& t) { return std::isnan(t.v[0].z) || std::isnan(t.v[1].z) || std::isnan(t.v[2].z); }

// Lowest corner z (minus infinity when a z is NaN).
inline float LowestZ(const Tri& t) {
  if (AnyNanZ(t)) return -std::numeric_limits<float>::infinity();
  float a = t.v[0].z, b = t.v[1].z, c = t.v[2].z;
  if (a < b && a < c) return a;
  return b < c ? b : c;
}

// LowestZ as an unsigned key in the same order, but for the zeros: -0
// sorts before +0.
inline uint32_t LowestZKey(const Tri& t) {
  const uint32_t u = std::bit_cast<uint32_t>(LowestZ(t));
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// n keys of the form LowestZKey << 32 | table index, sorted ascending (by
// key, then index) on the members of a team (base/parallel.h): the team
// fills Keys(), every member calls Run, and once Run has returned on a
// member, Keys() holds them sorted.  The arrays are not zeroed first (the
// members fault their pages in as they write them).
class LowestZKeySort {
 public:
  LowestZKeySort(size_t n, unsigned members);
  uint64_t* Keys() const { return keys_; }
  void Run(TeamMember& m);

 private:
  size_t n_;
  std::unique_ptr<uint64_t[]> a_, b_;
  uint64_t* keys_;  // a_ or b_
  std::vector<std::array<size_t, 256>> counts_;
};

// Sorts tris by LowestZ, ascending, ties in their order (a stable sort).
void SortByLowestZ(std::vector<Tri>& tris);

// ReadMesh (plyframe/mesh.h) with the table sorted as SortByLowestZ sorts it
// (a large binary STL is read straight into that order, on several threads,
// which then also ask options.Stop: it must answer from any thread).
bool ReadMeshSorted(MeshFormat format, const std::string& path, const MeshReadOptions& options, Mesh* out,
                    std::string* err = nullptr);

}  // namespace plyframe
