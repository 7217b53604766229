// Tiny STL fixtures for the STL tests: meshes made in code and written as
// ASCII or binary STL, plus log helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plyframe/log.h"
#include "support/bytes.h"
#include "support/support.h"
#include "plyframe/stl.h"

namespace plyframe::test {

inline Tri T(Vertex a, Vertex b, Vertex c) { return Tri{{a, b, c}}; }

// An axis-aligned box, 12 facets counter-clockwise seen from outside.
inline std::vector<Tri> Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  auto P = [&](int x, int y, int z) { return Vertex{x ? x1 : x0, y ? y1 : y0, z ? z1 : z0}; };
  return {
      T(P(0, 0, 0), P(0, 1, 0), P(1, 1, 0)), T(P(0, 0, 0), P(1, 1, 0), P(1, 0, 0)),  // -z
      T(P(0, 0, 1), P(1, 0, 1), P(1, 1, 1)), T(P(0, 0, 1), P(1, 1, 1), P(0, 1, 1)),  // +z
      T(P(0, 0, 0), P(1, 0, 0), P(1, 0, 1)), T(P(0, 0, 0), P(1, 0, 1), P(0, 0, 1)),  // -y
      T(P(0, 1, 0), P(0, 1, 1), P(1, 1, 1)), T(P(0, 1, 0), P(1, 1, 1), P(1, 1, 0)),  // +y
      T(P(0, 0, 0), P(0, 0, 1), P(0, 1, 1)), T(P(0, 0, 0), P(0, 1, 1), P(0, 1, 0)),  // -x
      T(P(1, 0, 0), P(1, 1, 0), P(1, 1, 1)), T(P(1, 0, 0), P(1, 1, 1), P(1, 0, 1)),  // +x
  };
}

// A square plate (side 2 * half, centred on the origin) from z0 to z1 with a
// through-hole: a regular polygon of `segments` corners (a multiple of 4) on
// a circle of `radius`; segments 4 gives an axis-aligned square hole of half
// side radius / sqrt(2).  Closed, facets counter-clockwise seen from outside.
inline std::vector<Tri> PlateWithHole(float half, float radius, float z0, float z1, int segments) {
  std::vector<Vertex> in, out;
  for (int i = 0; i < segments; ++i) {
    double a = M_PI / 4 + 2 * M_PI * i / segments;
    double c = std::cos(a), s = std::sin(a);
    double k = half / std::max(std::fabs(c), std::fabs(s));
    in.push_back(Vertex{float(radius * c), float(radius * s), 0});
    out.push_back(Vertex{float(k * c), float(k * s), 0});
  }
  auto at = [](Vertex v, float z) { return Vertex{v.x, v.y, z}; };
  std::vector<Tri> t;
  for (int i = 0; i < segments; ++i) {
    int j = (i + 1) % segments;
    Vertex ia = in[i], ib = in[j], oa = out[i], ob = out[j];
    t.push_back(T(at(ia, z1), at(oa, z1), at(ob, z1)));
    t.push_back(T(at(ia, z1), at(ob, z1), at(ib, z1)));
    t.push_back(T(at(ia, z0), at(ob, z0), at(oa, z0)));
    t.push_back(T(at(ia, z0), at(ib, z0), at(ob, z0)));
    t.push_back(T(at(oa, z0), at(ob, z0), at(ob, z1)));
    t.push_back(T(at(oa, z0), at(ob, z1), at(oa, z1)));
    t.push_back(T(at(ia, z0), at(ib, z1), at(ib, z0)));
    t.push_back(T(at(ia, z0), at(ia, z1), at(ib, z1)));
  }
  return t;
}

inline void ReverseFacets(std::vector<Tri>& t) {
  for (Tri& x : t) std::swap(x.v[1], x.v[2]);
}

inline std::string AsciiStl(const std::vector<Tri>& tris) {
  std::string s = "solid fixture\n";
  char buf[160];
  for (const Tri& t : tris) {
    s += "  facet normal 0 0 0\n    outer loop\n";
    for (const Vertex& v : t.v) {
      std::snprintf(buf, sizeof buf, "      vertex %.9g %.9g %.9g\n", v.x, v.y, v.z);
      s += buf;
    }
    s += "    endloop\n  endfacet\n";
  }
  return s + "endsolid fixture\n";
}


// Binary STL; count overrides the header's triangle count when given.
inline std::string BinaryStl(const std::vector<Tri>& tris, std::string header = "binary fixture",
                             int64_t count = -1) {
  header.resize(80, ' ');
  std::string s = header;
  PutU32(s, count < 0 ? uint32_t(tris.size()) : uint32_t(count));
  for (const Tri& t : tris) {
    for (int i = 0; i < 3; ++i) PutF32(s, 0.0f);
    for (const Vertex& v : t.v) {
      PutF32(s, v.x);
      PutF32(s, v.y);
      PutF32(s, v.z);
    }
    s += std::string(2, '\0');
  }
  return s;
}

}  // namespace plyframe::test
