// Geometric print corrections through the renderer: small polygons, one
// correction each, and the lit area of the decoded layer image against the
// area the corrected shape has exactly.  Pixels are 0.1 mm, so 1 mm is 10
// pixels and the shapes' edges lie on pixel corners.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/layer_correction.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "support/support.h"

namespace plyframe {
namespace {

using Pts = std::vector<std::pair<float, float>>;
Pts Rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct Shape {
  Pts pts;
  bool solid;
};

constexpr int kSide = 200;  // frame, pixels

// Layer n drawn with correction k, decoded.
test::Image Draw(const std::vector<Shape>& shapes, const LayerCorrection& k, int32_t layer = 1,
                 bool checkBack = false) {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  d.CheckBackBeforeEmpty = checkBack;
  for (const Shape& s : shapes) {
    for (auto [x, y] : s.pts) d.AddPoint(x, y);
    d.CloseArea(s.solid);
  }
  test::TempDir dir;
  const std::string file = (dir / "1.png").string();
  RenderParams params{.width = kSide, .height = kSide, .dimAmount = 255};
  params.correction = std::make_shared<LayerCorrection>(k);
  d.Render(layer, file, params);
  test::Image img;
  EXPECT_TRUE(test::DecodePng(test::ReadFile(file), &img));
  return img;
}

// The lit area (sum of levels / 255) of layer n drawn with correction k.
double LitArea(const std::vector<Shape>& shapes, const LayerCorrection& k, int32_t layer = 1,
               bool checkBack = false) {
  const test::Image img = Draw(shapes, k, layer, checkBack);
  double sum = 0;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) sum += img.at(x, y, 0) / 255.0;
  return sum;
}

LayerCorrection Offsets(double outer, double hole) {
  LayerCorrection k;
  k.pixelWidthMM = k.pixelHeightMM = 0.1;
  k.outerMM = outer;
  k.holeMM = hole;
  return k;
}
LayerCorrection Foot(double mm, int32_t layers, double minWidth) {
  LayerCorrection k = Offsets(0, 0);
  k.footMM = mm;
  k.footLayers = layers;
  k.footMinWidthMM = minWidth;
  return k;
}

TEST(LayerCorrection, LitAreaIsTheCorrectedShapesArea) {
  const std::vector<Shape> square = {{Rect(50, 50, 150, 150), true}};
  const std::vector<Shape> withHole = {{Rect(50, 50, 150, 150), true}, {Rect(80, 80, 120, 120), false}};
  // 1.5 pixels (0.15 mm) wide: narrower than the 0.2 mm minimum width.
  const std::vector<Shape> thinWall = {{Rect(50, 50, 51.5f, 110), true}};
  // 5 pixels wide: an elephant foot of 0.2 mm may take it down to 0.2 mm only.
  const std::vector<Shape> wall = {{Rect(50, 50, 55, 110), true}};
  // 1 pixel apart: a 0.1 mm offset joins them into one 43 x 22 rectangle.
  const std::vector<Shape> twoIslands = {{Rect(50, 50, 70, 70), true}, {Rect(71, 50, 91, 70), true}};
  const struct {
    const char* what;
    std::vector<Shape> shapes;
    LayerCorrection k;
    int32_t layer;
    double area;  // square pixels
  } cases[] = {
      {"square grown", square, Offsets(0.1, -0.1), 1, 102 * 102},
      {"square shrunk", square, Offsets(-0.1, 0.1), 1, 98 * 98},
      {"hole follows the region", withHole, Offsets(0.1, -0.1), 1, 102 * 102 - 38 * 38},
      {"hole grown on its own", withHole, Offsets(0.1, 0.2), 1, 102 * 102 - 44 * 44},
      {"hole shrunk, outline kept", withHole, Offsets(0, -0.1), 1, 100 * 100 - 38 * 38},
      {"elephant foot, layer 1", withHole, Foot(0.2, 1, 0.2), 1, 96 * 96 - 44 * 44},
      {"elephant foot fades: layer 2 of 4", withHole, Foot(0.2, 4, 0.2), 2, 97 * 97 - 43 * 43},
      {"elephant foot over: layer 5 of 4", withHole, Foot(0.2, 4, 0.2), 5, 100 * 100 - 40 * 40},
      {"thin wall kept", thinWall, Foot(0.2, 1, 0.2), 1, 1.5 * 60},
      {"wall down to the minimum width", wall, Foot(0.2, 1, 0.2), 1, 2 * 57},
      {"wall without a minimum width", wall, Foot(0.2, 1, 0), 1, 1 * 56},
      {"two islands merge", twoIslands, Offsets(0.1, -0.1), 1, 43 * 22},
  };
  for (const auto& c : cases) EXPECT_NEAR(LitArea(c.shapes, c.k, c.layer), c.area, 1.0) << c.what;
}

// The region is the painted one: a hole on empty background turns solid
// with the check-back rule (and grows as a solid), and is nothing without it.
TEST(LayerCorrection, CheckBackRuleDecidesBeforeTheOffset) {
  const std::vector<Shape> lone = {{Rect(50, 50, 70, 70), false}};
  EXPECT_NEAR(LitArea(lone, Offsets(0.1, -0.1), 1, true), 22 * 22, 1.0);
  EXPECT_NEAR(LitArea(lone, Offsets(0.1, -0.1), 1, false), 0, 1e-9);
  // Overlapping solids count once; a smaller solid inside a hole stays.
  const std::vector<Shape> nested = {{Rect(40, 40, 160, 160), true},
                                     {Rect(60, 60, 140, 140), false},
                                     {Rect(90, 90, 110, 110), true},
                                     {Rect(100, 100, 120, 120), true}};
  EXPECT_NEAR(LitArea(nested, Offsets(0, 0.1)), 120 * 120 - 82 * 82 + (2 * 20 * 20 - 10 * 10), 1.0);
}

// A star-shaped contour of n corners about (cx, cy), radii between lo and hi.
Pts Star(std::mt19937& rng, float cx, float cy, float lo, float hi, int n) {
  std::uniform_real_distribution<float> radius(lo, hi), jitter(-0.3f, 0.3f);
  Pts pts;
  for (int i = 0; i < n; ++i) {
    const float a = (float(i) + jitter(rng)) * 6.2831853f / float(n), r = radius(rng);
    pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  return pts;
}

// Random layers: in each 50-pixel cell a star, most with a hole and some
// with an island in it (apart by more than the offsets of 1.5 pixels at
// most can close), and with overlap a second star over some of them.
// The fast way (nesting, each contour offset by itself) draws what
// clipping every layer draws, to a level or two at edge pixels, and is the
// way taken wherever the contours are apart.
TEST(LayerCorrection, FastWayDrawsWhatClippingDraws) {
  std::mt19937 rng(2027);
  // With 8 corners or more, a star's edges keep within 0.8 of its least
  // radius from its centre, so that the hole and the island stay inside.
  std::uniform_int_distribution<int> corners(8, 40), few(3, 12), pick(0, 3);
  std::uniform_real_distribution<double> offset(-0.15, 0.15);
  for (int trial = 0; trial < 24; ++trial) {
    const bool overlap = trial % 4 == 3;
    std::vector<Shape> shapes;
    for (int cy = 25; cy < kSide; cy += 50)
      for (int cx = 25; cx < kSide; cx += 50) {
        shapes.push_back({Star(rng, float(cx), float(cy), 14, 20, corners(rng)), true});
        if (pick(rng) > 0) shapes.push_back({Star(rng, float(cx), float(cy), 5, 7, corners(rng)), false});
        if (pick(rng) == 0) shapes.push_back({Star(rng, float(cx), float(cy), 0.3f, 0.8f, few(rng)), true});
        if (overlap && pick(rng) == 0) shapes.push_back({Star(rng, cx + 8.0f, float(cy), 6, 12, corners(rng)), true});
      }
    LayerCorrection k = Offsets(offset(rng), offset(rng));
    if (trial % 3 == 0) k.holeMM = -k.outerMM;
    const test::Image fast = Draw(shapes, k);
    const CorrectionWay way = LastCorrectionWay();
    if (!overlap) {
      EXPECT_FALSE(way.regionClipped) << "trial " << trial;
      EXPECT_FALSE(way.offsetClipped) << "trial " << trial;
    }
    k.clipEvery = true;
    const test::Image clipped = Draw(shapes, k);
    ASSERT_EQ(fast.width, clipped.width);
    int worst = 0;
    double apart = 0;
    for (uint32_t y = 0; y < fast.height; ++y)
      for (uint32_t x = 0; x < fast.width; ++x) {
        const int d = std::abs(int(fast.at(x, y, 0)) - int(clipped.at(x, y, 0)));
        worst = std::max(worst, d);
        apart += d / 255.0;
      }
    EXPECT_LE(worst, 2) << "trial " << trial;
    EXPECT_LT(apart, 1.0) << "trial " << trial << ": square pixels of difference";
  }
}

// A random layer as FastWayDrawsWhatClippingDraws makes them, as an Area.
Area RandomArea(std::mt19937& rng) {
  std::uniform_int_distribution<int> corners(8, 40);
  Area a;
  for (int cy = 25; cy < kSide; cy += 50)
    for (int cx = 25; cx < kSide; cx += 50)
      for (bool solid : {true, false}) {
        Polygon p;
        for (auto [x, y] : Star(rng, float(cx), float(cy), solid ? 14 : 5, solid ? 20 : 7, corners(rng)))
          p.Points.push_back(Point{x, y});
        p.Filled = solid;
        p.Area = solid ? 900 : 100;
        a.Polygon.push_back(std::move(p));
      }
  return a;
}

bool SamePolygons(const Area& a, const Area& b) {
  if (a.Polygon.size() != b.Polygon.size()) return false;
  for (size_t i = 0; i < a.Polygon.size(); ++i) {
    const Polygon &p = a.Polygon[i], &q = b.Polygon[i];
    if (p.Filled != q.Filled || p.Area != q.Area || p.Points.size() != q.Points.size()) return false;
    for (size_t k = 0; k < p.Points.size(); ++k)
      if (p.Points[k].X != q.Points[k].X || p.Points[k].Y != q.Points[k].Y) return false;
  }
  return true;
}

Area Corrected(const Area& layer, const LayerCorrection& k, int32_t n = 1) {
  Area a = layer;
  bool hadRegion = false;
  EXPECT_TRUE(k.Apply(a, true, n, kSide, kSide, &hadRegion));
  return a;
}

// A corrected layer is kept by everything it was made from: the same
// contours with another setting or on another layer of the elephant foot
// are made afresh, and the first again gets what it got.
TEST(LayerCorrection, KeptLayersAreTakenForTheirOwnSettingsOnly) {
  std::mt19937 rng(11);
  const Area layer = RandomArea(rng);
  LayerCorrection k = Offsets(0.1, -0.1);
  const Area first = Corrected(layer, k);
  LayerCorrection holes = k;
  holes.holeMM = 0.05;
  EXPECT_FALSE(SamePolygons(Corrected(layer, holes), first));
  LayerCorrection foot = k;
  foot.footMM = 0.2;
  foot.footLayers = 3;
  EXPECT_FALSE(SamePolygons(Corrected(layer, foot, 2), Corrected(layer, foot, 3)));
  EXPECT_TRUE(SamePolygons(Corrected(layer, k), first));
  Area moved = layer;
  moved.Polygon[3].Points[2].X += 0.5f;
  EXPECT_FALSE(SamePolygons(Corrected(moved, k), first));
}

// Workers that correct the same layers at once (a wall on several workers)
// share what one of them makes: all get the same polygons.
TEST(ConcurrentCorrection, WorkersCorrectingOneLayerAtOnceGetTheSame) {
  std::mt19937 rng(23);
  std::vector<Area> layers;
  for (int i = 0; i < 4; ++i) layers.push_back(RandomArea(rng));
  const LayerCorrection k = Offsets(0.07, 0.03);
  constexpr int kWorkers = 6, kRounds = 5;
  std::vector<std::vector<Area>> got(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        for (const Area& layer : layers) got[size_t(w)].push_back(Corrected(layer, k));
    });
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w)
    for (size_t i = 0; i < got[size_t(w)].size(); ++i)
      EXPECT_TRUE(SamePolygons(got[size_t(w)][i], got[0][i % layers.size()])) << "worker " << w << ", layer " << i;
}

}  // namespace
}  // namespace plyframe
