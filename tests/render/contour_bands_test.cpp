// Contour bands: whether contours are simple and apart, exactly (touching
// counts as meeting), and which contours hold a point.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "render/contour_bands.h"

namespace plyframe {
namespace {

namespace cl = ClipperLib;

cl::Path Square(cl::cInt x0, cl::cInt y0, cl::cInt side) {
  return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

TEST(ContourBands, ApartOnlyWhenNoTwoEdgesMeet) {
  const struct {
    const char* what;
    cl::Paths paths;
    bool apart;
  } cases[] = {
      {"two squares side by side", {Square(0, 0, 10), Square(20, 0, 10)}, true},
      {"nested squares", {Square(0, 0, 30), Square(10, 10, 10), Square(12, 12, 2)}, true},
      {"a wall cut into collinear pieces", {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}}, true},
      {"crossing squares", {Square(0, 0, 10), Square(5, 5, 10)}, false},
      {"touching at a corner", {Square(0, 0, 10), Square(10, 10, 10)}, false},
      {"a corner on the other's edge", {Square(0, 0, 10), {{10, 5}, {20, 0}, {20, 10}}}, false},
      {"sharing an edge", {Square(0, 0, 10), Square(10, 0, 10)}, false},
      // The bands are 16 high here: the level edge lies on the boundary of two.
      {"a corner on a level edge between bands", {Square(0, 0, 16), {{8, 16}, {10, 18}, {6, 18}}}, false},
      {"inner square touching its outer", {Square(0, 0, 30), Square(0, 10, 10)}, false},
      {"figure eight", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, false},
      {"touching itself at a corner", {{{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}}}, false},
      {"folding back on itself", {{{0, 0}, {10, 0}, {10, 10}, {10, 5}, {0, 10}}}, false},
      {"no area", {{{0, 0}, {5, 5}, {10, 10}}}, false},
      {"a repeated corner", {{{0, 0}, {10, 0}, {10, 0}, {10, 10}}}, false},
  };
  for (const auto& c : cases) {
    ContourBands bands;
    const bool built = bands.Build(c.paths);
    EXPECT_EQ(built && bands.Apart(), c.apart) << c.what;
  }
  ContourBands bands;
  EXPECT_FALSE(bands.Build({{{0, 0}, {1, 1}}})) << "fewer than 3 corners";
}

// A grid of small squares, each with a square hole, is apart; moving one
// square onto its neighbour is found wherever it lies.
TEST(ContourBands, FindsTheOneMeetingAmongMany) {
  cl::Paths paths;
  for (cl::cInt y = 0; y < 40; ++y)
    for (cl::cInt x = 0; x < 40; ++x) {
      paths.push_back(Square(x * 100, y * 100, 80));
      paths.push_back(Square(x * 100 + 20, y * 100 + 20, 40));
    }
  ContourBands bands;
  ASSERT_TRUE(bands.Build(paths));
  EXPECT_TRUE(bands.Apart());
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    cl::Paths moved = paths;
    const size_t i = 2 * (rng() % 1600);
    for (cl::IntPoint& p : moved[i]) p.X += 30;  // over the hole of its own inner square
    ASSERT_TRUE(bands.Build(moved));
    EXPECT_FALSE(bands.Apart()) << "square " << i;
  }
}

TEST(ContourBands, HoldingNamesTheContoursAroundAPoint) {
  // 0 holds 1, which holds 2; 3 stands beside them; a row of squares 4..23
  // lies right of them, so that rays both ways are taken.
  cl::Paths paths = {Square(0, 0, 300), Square(100, 100, 100), Square(120, 120, 20), Square(400, 0, 100)};
  for (cl::cInt i = 0; i < 20; ++i) paths.push_back(Square(600 + i * 30, 0, 20));
  ContourBands bands;
  ASSERT_TRUE(bands.Build(paths));
  ASSERT_TRUE(bands.Apart());
  const struct {
    cl::IntPoint q;
    std::vector<uint32_t> holding;
  } cases[] = {
      {{130, 130}, {0, 1, 2}}, {{150, 150}, {0, 1}},  {{50, 150}, {0}}, {{450, 50}, {3}},
      {{350, 50}, {}},         {{1000, 10}, {17}},    {{1015, 10}, {}},  {{110, 120}, {0, 1}},
      {{-5, 5}, {}},           {{5, 400}, {}},        {{100, 100 - 1}, {0}},
  };
  std::vector<uint32_t> got;
  for (const auto& c : cases) {
    bands.Holding(c.q, &got);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.holding) << "(" << c.q.X << ", " << c.q.Y << ")";
  }
}

}  // namespace
}  // namespace plyframe
