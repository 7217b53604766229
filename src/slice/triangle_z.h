// Small helpers over mesh triangles that the STL steps share.
//
// A triangle with a NaN z spans no height: its lowest and highest z are both
// taken as minus infinity, so it sorts first, the sweep window passes it at
// once and no plane selects it.  This keeps every comparison on z a strict
// weak order and every loop over the table finite.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "mesh/lowest_z.h"
#include "plyframe/stl.h"

namespace plyframe {

inline bool anyNanZ(const Tri& t) { return AnyNanZ(t); }

// Lowest corner z (minus infinity when a z is NaN): the sort key.
inline float triBottom(const Tri& t) { return LowestZ(t); }

// Highest corner z (minus infinity when a z is NaN).
inline float triTop(const Tri& t) {
  if (anyNanZ(t)) return -std::numeric_limits<float>::infinity();
  float a = t.v[0].z, b = t.v[1].z, c = t.v[2].z;
  float m = a > b ? a : b;
  return m > c ? m : c;
}

// Truncates toward zero into the 32-bit range; NaN gives 0.  (A plain cast
// of an out-of-range float is undefined behaviour.)
inline int32_t truncClamp32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Bucket of a corner in the layer store: 1 mm squares keyed by
// trunc(x) + trunc(y) * 10000 in wrapping 32-bit arithmetic.  Far-apart
// squares may share a key; callers compare corners exactly themselves.
inline uint32_t bucketKey(float x, float y) {
  return static_cast<uint32_t>(truncClamp32(x)) + static_cast<uint32_t>(truncClamp32(y)) * 10000u;
}

inline bool sameVertex(const Vertex& a, const Vertex& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace plyframe
