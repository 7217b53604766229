// A tiny SLC writer and a converter with an observable render hand-off, for
// the SLC tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plyframe/log.h"
#include "support/bytes.h"
#include "support/support.h"
#include "plyframe/slc.h"
#include "render/layer_drawer.h"

namespace plyframe::test {


// Header text, CR LF SUB, the reserved block, and a sampling table.
inline std::string SlcHeader(std::string_view text = "-SLCVER 2.0 -UNIT MM -TYPE PART",
                             uint8_t tableEntries = 1) {
  std::string s(text);
  s += "\r\n\x1a";
  s.append(256, '\0');
  s += static_cast<char>(tableEntries);
  for (int i = 0; i < tableEntries; ++i) {
    PutF32(s, 0.0f);   // minimum Z
    PutF32(s, 0.1f);   // layer thickness
    PutF32(s, 0.05f);  // line width
    PutF32(s, 0.0f);   // reserved
  }
  return s;
}

using Vertices = std::vector<std::pair<float, float>>;  // millimetres, Y up
struct Contour {
  Vertices v;
  uint32_t gaps = 0;  // gap entries written after the vertices
};

inline void PutBoundary(std::string& s, const Contour& c) {
  PutU32(s, static_cast<uint32_t>(c.v.size()));
  PutU32(s, c.gaps);
  for (auto [x, y] : c.v) {
    PutF32(s, x);
    PutF32(s, y);
  }
  for (uint32_t g = 0; g < c.gaps; ++g) {
    PutU32(s, 0xDEADBEEF);
    PutU32(s, g);
  }
}
inline void PutLayer(std::string& s, float z, const std::vector<Contour>& contours) {
  PutF32(s, z);
  PutU32(s, static_cast<uint32_t>(contours.size()));
  for (const auto& c : contours) PutBoundary(s, c);
}
inline void PutEnd(std::string& s, float z = 0.0f) {
  PutF32(s, z);
  PutU32(s, 0xFFFFFFFFu);
}

// Axis-aligned squares in file coordinates (Y up).  Counter-clockwise there
// is solid material, clockwise a hole.
inline Vertices SquareCCW(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
inline Vertices SquareCW(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

// Converter whose render workers record the drawer they were handed instead
// of painting, so that tests see exactly what the walk hands over.
class CaptureSLC : public SLC {
 public:
  using SLC::determineBoundries;
  using SLC::renderLayers2d;
  using SLC::skipToData;
  using SLC::truncated;

  struct Layer {
    int32_t number = 0;
    std::string file;
    LayerDrawer drawer;
  };
  // The recorded layers, by layer number.
  std::vector<Layer> Layers() {
    std::lock_guard lk(mu_);
    auto out = layers_;
    std::sort(out.begin(), out.end(), [](const Layer& a, const Layer& b) { return a.number < b.number; });
    return out;
  }

 protected:
  void renderLayer(LayerDrawer& drawer, int32_t layerNumber, const std::string& file,
                   const RenderParams&) override {
    std::lock_guard lk(mu_);
    layers_.push_back(Layer{layerNumber, file, drawer});
  }

 private:
  std::mutex mu_;
  std::vector<Layer> layers_;
};

}  // namespace plyframe::test
