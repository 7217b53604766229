// Placement of a model in the frame, the contour collector's statistics and
// the orientation accumulator.
#include <gtest/gtest.h>

#include <cmath>

#include "plyframe/geometry.h"
#include "render/angel_count.h"
#include "render/layer_drawer.h"

namespace plyframe {
namespace {

// With the 0.1 mm pixel the model's X middle of 20 mm is pixel 200, so centring in 1920 gives 960
// - 200 = 760; the Y middle is 0, so y stays at 540. Mode 2 ignores the bounds: in a 19 x 11 frame
// STL keeps the exact halves 9.5 and 5.5, while SVG gets whole pixels and a negated y, 9 and -5.
TEST(Placement, OffsetsForEachMode) {
  Boundries b = StartBoundries();
  b.Xmin = 10, b.Xmax = 30, b.Ymin = -5, b.Ymax = 5, b.Zmin = 0, b.Zmax = 1;
  struct Case {
    uint8_t mode;
    int32_t w, h;
    float stlX, stlY, svgX, svgY;
  } cases[] = {
      {1, 1920, 1080, 760, 540, 760, 540},
      {5, 1920, 1080, 760, 540, 760, 540},  // unknown modes centre
      {0, 1920, 1080, 0, 1080, 0, 0},
      {2, 19, 11, 9.5f, 5.5f, 9, -5},
  };
  for (const auto& c : cases) {
    // Both functions take the height before the width; swapped arguments would still compile.
    auto [sx, sy] = OffsetCalcSTL(c.mode, 0.1, c.h, c.w, b);
    auto [vx, vy] = OffsetCalc(c.mode, 0.1, c.h, c.w, b);
    EXPECT_FLOAT_EQ(sx, c.stlX) << int(c.mode);
    EXPECT_FLOAT_EQ(sy, c.stlY) << int(c.mode);
    EXPECT_FLOAT_EQ(vx, c.svgX) << int(c.mode);
    EXPECT_FLOAT_EQ(vy, c.svgY) << int(c.mode);
  }
  // Mode 1 maps Xmin to 860 and Ymax to 490 (Y flipped for SLC and STL).
  auto [x, y] = OffsetCalcSTL(1, 0.1, 1080, 1920, b);
  EXPECT_FLOAT_EQ(10 / 0.1f + x, 860);
  EXPECT_FLOAT_EQ(y - 5 / 0.1f, 490);
}

// Less compares by index and must be strict: equal areas (entries 0 and 2, both 5) are less in
// neither direction, as a sort needs.
TEST(Area, LessPutsTheLargestFirst) {
  Area a;
  a.Polygon.resize(3);
  a.Polygon[0].Area = 5;
  a.Polygon[1].Area = 9;
  a.Polygon[2].Area = 5;
  EXPECT_TRUE(a.Less(1, 0));
  EXPECT_FALSE(a.Less(0, 1));
  EXPECT_FALSE(a.Less(0, 2));
  EXPECT_FALSE(a.Less(2, 0));
  a.Swap(0, 1);
  EXPECT_EQ(a.Polygon[0].Area, 9);
  EXPECT_EQ(a.Len(), 3);
}

TEST(PlateArea, InitReplacesTheEntries) {
  areaStruct s;
  s.Init(3, 4);
  s.Layers[2].AreaCount = 7;
  s.Init(5, 2);
  EXPECT_EQ(s.PlateID, 5);
  ASSERT_EQ(s.Layers.size(), 2u);
  EXPECT_EQ(s.Layers[1].AreaCount, 0);
  // A negative layer count gives an empty table.
  s.Init(1, -3);
  EXPECT_TRUE(s.Layers.empty());
}

TEST(LayerDrawer, AddPointDropsOnlyImmediateRepeats) {
  LayerDrawer d = NewLayerDrawer(1, 2, 3, 0.05);
  // Square millimetres per square pixel: 0.05 * 0.05.
  EXPECT_FLOAT_EQ(d.PxToML, 0.0025f);
  d.AddPoint(5, 5);
  d.AddPoint(5, 5);
  EXPECT_EQ(d.poly.Points.size(), 1u);
  // Only the previous point is compared, so returning to (5, 5) after (6, 6) is kept, and a
  // contour may end on its own first point.
  d.AddPoint(6, 6);
  d.AddPoint(5, 5);
  EXPECT_EQ(d.poly.Points.size(), 3u);
  EXPECT_EQ(d.FirstPoint().X, 5);
}

TEST(LayerDrawer, CloseAreaKeepsStatistics) {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  // Closes one contour and returns its area, relying on CloseArea to append the new entry at the
  // back.
  auto close = [&](std::vector<std::pair<float, float>> pts, bool fill) {
    for (auto [x, y] : pts) d.AddPoint(x, y);
    d.CloseArea(fill);
    return d.areas.Polygon.back().Area;
  };
  EXPECT_EQ(close({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), 100);
  EXPECT_EQ(d.TotalSolidArea, 100);
  EXPECT_EQ(d.AreaCount, 1);
  EXPECT_EQ(d.LargestArea, 100);
  EXPECT_EQ(d.SmallestArea, 100);
  EXPECT_EQ(close({{0, 0}, {0, 2}, {2, 2}, {2, 0}}, false), 4);  // clockwise, still positive
  // A hole is subtracted from the total, 100 - 4, but leaves the count and the smallest area
  // alone.
  EXPECT_EQ(d.TotalSolidArea, 96);
  EXPECT_EQ(d.AreaCount, 1);
  EXPECT_EQ(d.SmallestArea, 100);

  // A tiny solid can become the smallest area without being counted; one ten times smaller no
  // longer does even that, yet still adds to the total.
  EXPECT_FLOAT_EQ(close({{0, 0}, {0.1f, 0}, {0, 0.1f}}, true), 0.005f);  // 1/200
  EXPECT_EQ(d.AreaCount, 1);
  EXPECT_FLOAT_EQ(d.SmallestArea, 0.005f);
  const float before = d.TotalSolidArea;
  EXPECT_FLOAT_EQ(close({{0, 0}, {0.01f, 0}, {0, 0.1f}}, true), 0.0005f);  // 1/2000
  EXPECT_FLOAT_EQ(d.SmallestArea, 0.005f);
  EXPECT_GT(d.TotalSolidArea, before);

  EXPECT_EQ(close({{0, 0}, {1, 1}, {3, 3}}, true), 0);  // collinear
  EXPECT_EQ(close({{4, 4}}, true), 0);
  EXPECT_EQ(close({}, false), 0);
  // A contour without points is stored too, which makes seven entries below; its area must be +0,
  // not -0.
  EXPECT_TRUE(d.areas.Polygon.back().Points.empty());
  EXPECT_FALSE(std::signbit(d.areas.Polygon.back().Area));
  EXPECT_EQ(d.LargestArea, 100);
  EXPECT_TRUE(d.poly.Points.empty());
  EXPECT_EQ(d.areas.Len(), 7);
}

TEST(AngelCount, OrientationOnImageCoordinates) {
  angelCount a;
  for (auto [x, y] : {std::pair{0.f, 0.f}, {10, 0}, {10, 10}, {0, 10}}) a.AddPoint(x, y);
  // Minus twice the square's area of 100.
  EXPECT_FLOAT_EQ(a.sum, -200);  // the closing edge adds nothing here
  // IsClockwise takes the contour's first point to close it, then clears counter and sum, so the
  // same object can take the next contour.
  EXPECT_FALSE(a.IsClockwise(0, 0));
  EXPECT_EQ(a.counter, 0);
  EXPECT_EQ(a.sum, 0);

  // The same square in reverse order; it starts on the last accepted point
  // (0, 0), which is therefore not accepted: its first edge is not counted,
  // the closing edge back to (0, 0) is.
  for (auto [x, y] : {std::pair{0.f, 0.f}, {0, 10}, {10, 10}, {10, 0}}) a.AddPoint(x, y);
  EXPECT_EQ(a.counter, 3);
  EXPECT_TRUE(a.IsClockwise(0, 0));

  angelCount fresh;
  for (auto [x, y] : {std::pair{1.f, 1.f}, {1, 11}, {11, 11}, {11, 1}}) fresh.AddPoint(x, y);
  EXPECT_TRUE(fresh.IsClockwise(1, 1));
  fresh.AddPoint(3, 3);
  EXPECT_TRUE(fresh.IsClockwise(3, 3)) << "one point: sum stays 0";
  // The previous point survives the reset, so it still filters the first point of the next
  // contour.
  EXPECT_EQ(fresh.prevX, 3);
}

}  // namespace
}  // namespace plyframe
