#include "render/layer_drawer.h"

#include <cmath>

namespace plyframe {

LayerDrawer NewLayerDrawer(uint8_t r, uint8_t g, uint8_t b, double pixelSize, double pixelHeight) {
  LayerDrawer d;
  d.R = r;
  d.G = g;
  d.B = b;
  d.PxToML = static_cast<float>(pixelSize * (pixelHeight > 0 ? pixelHeight : pixelSize));
  return d;
}

void LayerDrawer::CloseArea(bool fill) {
  poly.Filled = fill;
  const auto& P = poly.Points;
  const size_t n = P.size();
  // Shoelace over Q0..Qn+1 with Qn = Q0 and Qn+1 = Q1, in increasing order and
  // single precision throughout (the order fixes the rounding).
  float sum = 0;
  if (n > 0) {
    Point prev = P[0];
    for (size_t i = 1; i <= n; ++i) {
      const Point& cur = P[i < n ? i : i - n];
      const Point& next = P[i + 1 < n ? i + 1 : (i + 1 == n ? 0 : 1 % n)];
      sum = cur.X * (next.Y - prev.Y) + sum;
      prev = cur;
    }
  }
  float area = sum / 2.0f;
  if (area < 0) area = -area;
  if (area == 0) area = 0.0f;  // +0 for either sign
  poly.Area = area;

  if (fill) {
    TotalSolidArea += area;
    if (area > 0.01f) ++AreaCount;
    if (area > LargestArea) LargestArea = area;
    if (area > 0.001f && (SmallestArea == 0 || area < SmallestArea)) SmallestArea = area;
  } else {
    TotalSolidArea -= area;
  }
  areas.Polygon.push_back(std::move(poly));
  poly = Polygon{};
}

}  // namespace plyframe
