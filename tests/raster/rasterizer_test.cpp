// The fast scan converter against a slow, obviously right one: per pixel, the
// polygon is clipped to the pixel's square (Sutherland-Hodgman, double
// precision); the clipped polygon's signed area is the integral of the
// winding number over the pixel, which is then folded even-odd and composited.
// The scan converter's spans are composited onto pixels by the reference
// pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "raster/rasterizer.h"
#include "reference/pixel_pipeline.h"

namespace plyframe {
namespace {

struct V {
  double x, y;
};

// Keeps the part of poly on the side of the axis-aligned line where
// inside(v) holds; cross(a, b) gives the crossing point.
template <class In, class Cross>
std::vector<V> ClipHalf(const std::vector<V>& poly, In inside, Cross cross) {
  std::vector<V> out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const V& a = poly[i];
    const V& b = poly[(i + 1) % poly.size()];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    if (ia != ib) out.push_back(cross(a, b));
  }
  return out;
}

double SignedArea(const std::vector<V>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const V& a = p[i];
    const V& b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

double WindingIntegral(const std::vector<V>& poly, double x0, double y0) {
  const double x1 = x0 + 1, y1 = y0 + 1;
  auto atX = [](double x) {
    return [x](const V& a, const V& b) { return V{x, a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x)}; };
  };
  auto atY = [](double y) {
    return [y](const V& a, const V& b) { return V{a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), y}; };
  };
  std::vector<V> p = ClipHalf(poly, [&](const V& v) { return v.x >= x0; }, atX(x0));
  p = ClipHalf(p, [&](const V& v) { return v.x <= x1; }, atX(x1));
  p = ClipHalf(p, [&](const V& v) { return v.y >= y0; }, atY(y0));
  p = ClipHalf(p, [&](const V& v) { return v.y <= y1; }, atY(y1));
  return p.size() < 3 ? 0.0 : SignedArea(p);
}

using reference::RGBAImage;

void ReferenceFill(const std::vector<Point>& pts, uint8_t r, uint8_t g, uint8_t b, RGBAImage& img) {
  std::vector<V> poly;
  for (const Point& p : pts) poly.push_back({QuantizeCoordinate(p.X), QuantizeCoordinate(p.Y)});
  const uint8_t paint[4] = {r, g, b, 255};
  for (int32_t y = 0; y < img.Height; ++y)
    for (int32_t x = 0; x < img.Width; ++x) {
      const double w = WindingIntegral(poly, x, y);
      const uint32_t ma = EvenOddCoverage(std::llround(std::fabs(w) * 65536.0));
      if (ma == 0) continue;
      uint8_t* px = img.At(y, x);
      for (int c = 0; c < 4; ++c) {
        // Opaque source over the old value, 16-bit fixed point.
        const uint32_t a = (65535 - ma) * 257;
        px[c] = uint8_t(((px[c] * a + paint[c] * 257u * ma) / 65535) >> 8);
      }
    }
}

TEST(EvenOddCoverage, FoldsAccumulatedCoverage) {
  const std::pair<int64_t, uint32_t> cases[] = {
      {0, 0},          {1, 1},          {32768, 32768},   {65535, 65535},   {65536, 65535},
      {65537, 65535},  {98304, 32768},  {131071, 1},      {131072, 0},      {196608, 65535},
      {-65536, 65535}, {-98304, 32768}, {-131072, 0},     {262144 + 5, 5},
  };
  for (auto [w, want] : cases) EXPECT_EQ(EvenOddCoverage(w), want) << w;
}

TEST(CompositeChannel, FullCoverageTakesPaintAndNoneKeepsOld) {
  for (uint32_t d = 0; d < 256; ++d)
    for (uint32_t c = 0; c < 256; ++c) {
      ASSERT_EQ(CompositeChannel(d, c, 65535), c);
      ASSERT_EQ(CompositeChannel(d, c, 0), d);
    }
  EXPECT_EQ(CompositeChannel(0, 255, 32768), 128);
  EXPECT_EQ(CompositeChannel(0, 255, 32767), 127);
}

TEST(QuantizeCoordinate, TruncatesToSubpixelsAndClamps) {
  EXPECT_EQ(QuantizeCoordinate(10.5), 10.5);
  EXPECT_EQ(QuantizeCoordinate(1.0 / 512), 0.0);
  EXPECT_EQ(QuantizeCoordinate(-1.0 / 512), 0.0);  // toward zero
  EXPECT_EQ(QuantizeCoordinate(3.0 + 1.9 / 256), 3.0 + 1.0 / 256);
  EXPECT_EQ(QuantizeCoordinate(-3.0 - 1.9 / 256), -3.0 - 1.0 / 256);
  EXPECT_EQ(QuantizeCoordinate(1e30), 8388608.0);
  EXPECT_EQ(QuantizeCoordinate(-INFINITY), -8388608.0);
  EXPECT_EQ(QuantizeCoordinate(NAN), 0.0);
}

// Seeded random polygons (convex, star-shaped and self-crossing, partly
// outside the image) painted one over another in random colours.
TEST(Rasterizer, MatchesReferenceWithinOneLevel) {
  std::mt19937 rng(20240607);
  Rasterizer fast;
  int worst = 0;
  for (int round = 0; round < 60; ++round) {
    const int32_t W = 17 + rng() % 40, H = 9 + rng() % 30;
    RGBAImage a(W, H), b(W, H);
    std::uniform_real_distribution<float> X(-8, W + 8), Y(-8, H + 8);
    for (int k = 0; k < 4; ++k) {
      std::vector<Point> pts;
      const int n = 3 + rng() % 9;
      if (rng() % 2) {
        for (int i = 0; i < n; ++i) pts.push_back({X(rng), Y(rng)});  // self-crossing
      } else {
        const float cx = X(rng), cy = Y(rng), rad = 2 + rng() % 20;
        for (int i = 0; i < n; ++i) {
          const double t = 2 * M_PI * i / n;
          const float rr = rad * (0.4f + (rng() % 100) / 160.0f);
          pts.push_back({float(cx + rr * std::cos(t)), float(cy + rr * std::sin(t))});
        }
      }
      const uint8_t r = rng(), g = rng(), bl = rng();
      reference::FillPolygon(fast, pts, r, g, bl, a);
      ReferenceFill(pts, r, g, bl, b);
    }
    for (size_t i = 0; i < a.PixelCount() * 4; ++i) {
      const int diff = std::abs(int(a.Bytes()[i]) - int(b.Bytes()[i]));
      worst = std::max(worst, diff);
      ASSERT_LE(diff, 1) << "round " << round << " pixel " << i / 4 % W << "," << i / 4 / W;
    }
  }
  RecordProperty("worst_difference", worst);
}

// Summed coverage of a polygon inside the image equals its area.
TEST(Rasterizer, TotalCoverageEqualsArea) {
  Rasterizer fast;
  RGBAImage img(200, 200);
  std::vector<Point> circle;
  for (int i = 0; i < 720; ++i) {
    const double t = 2 * M_PI * i / 720;
    circle.push_back({float(100.3 + 80 * std::cos(t)), float(99.7 + 80 * std::sin(t))});
  }
  reference::FillPolygon(fast, circle, 255, 255, 255, img);
  double sum = 0;
  for (size_t i = 0; i < img.PixelCount(); ++i) sum += img.Bytes()[i * 4] / 255.0;
  const double area = 0.5 * 720 * 80 * 80 * std::sin(2 * M_PI / 720);
  EXPECT_NEAR(sum, area, area * 1e-3);
}

// Rows that repeat the row before, and walls cut into collinear pieces (a
// mesh's wall cut from many triangles), give exactly the spans of sweeping
// every row: rectilinear polygons (self-crossing at times) and polygons
// with slanted steps, walls cut mid-row and on row borders, corners on
// 1/256ths or anywhere (truncated alike), partly outside the frame.
TEST(Rasterizer, RepeatedRowsAndCutWallsGiveTheSweptSpans) {
  struct Rows : Rasterizer::SpanSink {
    std::vector<std::tuple<int32_t, int32_t, int32_t, uint32_t>> spans;  // row, from, to, ma
    void Spans(int32_t row, const std::vector<Span>& s) override {
      for (const Span& x : s) spans.emplace_back(row, x.from, x.to, x.ma);
    }
  };
  std::mt19937 rng(28);
  Rasterizer fast, slow;
  slow.SetRepeats(false);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int32_t W = 8 + int32_t(rng() % 60), H = 8 + int32_t(rng() % 60);
    auto coord = [&](int32_t limit) {
      const float v = float(rng() % uint32_t(256 * (limit + 8))) / 256.0f - 4.0f;
      return rng() % 4 == 0 ? v + 0.001f : v;
    };
    const bool slanted = round % 2 == 1;
    std::vector<Point> pts;
    const int walls = 2 + int(rng() % 4);
    float x = coord(W), y = coord(H);
    for (int k = 0; k < walls; ++k) {
      const float y2 = coord(H);
      pts.push_back({x, y});
      // The wall, cut into pieces.
      const int pieces = int(rng() % 6);
      std::vector<float> at;
      for (int i = 0; i < pieces; ++i) {
        const float t = y + (y2 - y) * float(rng() % 100) / 100.0f;
        at.push_back(rng() % 3 == 0 ? std::floor(t) : std::floor(t * 256.0f) / 256.0f);
      }
      std::sort(at.begin(), at.end());
      if (y2 < y) std::reverse(at.begin(), at.end());
      for (const float t : at) pts.push_back({x, t});
      pts.push_back({x, y2});
      x = rng() % 3 == 0 ? coord(W) : x + float(rng() % 2560) / 256.0f;
      y = slanted && rng() % 2 == 0 ? coord(H) : y2;
    }
    if (!slanted) pts.push_back({pts.front().X, y});
    Rows a, b;
    fast.FillPolygonSpans(pts, W, H, a);
    slow.FillPolygonSpans(pts, W, H, b);
    EXPECT_EQ(a.spans, b.spans);
  }
}

TEST(Rasterizer, DegeneratePolygonsReportNothing) {
  struct Count : Rasterizer::SpanSink {
    int rows = 0;
    void Spans(int32_t, const std::vector<Span>&) override { ++rows; }
  } count;
  Rasterizer fast;
  const std::vector<std::vector<Point>> cases = {
      {},
      {{3, 3}},
      {{1, 1}, {9, 7}},
      {{1, 1}, {9, 7}, {1, 1}},
      {{1, 1}, {5, 4}, {9, 7}},  // collinear
      {{2, 2}, {2, 2}, {2, 2}, {2, 2}},
  };
  for (const auto& pts : cases) fast.FillPolygonSpans(pts, 16, 16, count);
  EXPECT_EQ(count.rows, 0);
}

}  // namespace
}  // namespace plyframe
