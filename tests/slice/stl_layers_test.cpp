// Segment drawing, layer assembly and the plane sweep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>
#include <limits>

#include "render/layer_drawer.h"
#include "slice/crossing_set.h"
#include "slice/layer_assembly.h"
#include "slice/stl_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

namespace fs = std::filesystem;

point Seg(float x1, float y1, float x2, float y2) { return point{x1, y1, x2, y2, false}; }

std::vector<std::pair<float, float>> Pts(const Polygon& p) {
  std::vector<std::pair<float, float>> out;
  for (const Point& q : p.Points) out.push_back({q.X, q.Y});
  return out;
}
using PV = std::vector<std::pair<float, float>>;

TEST(StlDraw, SegmentsEndToEndInPixels) {
  const Placement place{0.1f, 0.1f, 100, 200, true};
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  segmentDraw(d, {Seg(0, 0, 1, 0)}, true, place);  // one segment: nothing, not closed
  EXPECT_TRUE(d.areas.Polygon.empty());

  // The second segment starts where the first ends: shared point once, y turned over.
  segmentDraw(d, {Seg(0, 0, 1, 0), Seg(1, 0, 1, 1)}, false, place);
  ASSERT_EQ(d.areas.Polygon.size(), 1u);
  EXPECT_EQ(Pts(d.areas.Polygon[0]), (PV{{100, 200}, {110, 200}, {110, 190}}));
  EXPECT_FALSE(d.areas.Polygon[0].Filled);

  // All four first distances equal: start at the first segment's second end;
  // an equal pull on the next segment also takes its second end first.
  segmentDraw(d, {Seg(0, 0, 2, 0), Seg(1, 1, 1, -1)}, true, place);
  EXPECT_EQ(Pts(d.areas.Polygon[1]), (PV{{120, 200}, {100, 200}, {110, 210}, {110, 190}}));

  // The first segment's first end nearer the second segment: it is drawn backwards.
  segmentDraw(d, {Seg(0, 0, 5, 0), Seg(0, 0.5f, 0, 5)}, true, place);
  EXPECT_EQ(Pts(d.areas.Polygon[2]), (PV{{150, 200}, {100, 200}, {100, 195}, {100, 150}}));

  // A point that is no number is left out; a far one is held within range.
  segmentDraw(d, {Seg(NAN, 0, 1, 0), Seg(1, 0, 1e30f, 1)}, true, place);
  EXPECT_EQ(Pts(d.areas.Polygon[3]), (PV{{110, 200}, {kMaxPixelCoordinate, 190}}));
}

TEST(StlDraw, FirstPointCloser) {
  EXPECT_TRUE(firstPointCloser(0, 0, 0, 0, 0, 0));   // equal to the first end
  EXPECT_FALSE(firstPointCloser(1, 1, 5, 5, 1, 1));  // equal to the second end
  EXPECT_TRUE(firstPointCloser(0, 0, 1, 0, 2, 0));
  EXPECT_FALSE(firstPointCloser(0, 0, 1, 0, -1, 0));  // tie: second first
  EXPECT_EQ(pointDistance2d(1, 1, 4, 5), 5.0);
}

class StlLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Clear(); }
  LayerDrawer drawer = NewLayerDrawer(255, 255, 255, 0.1);
  const Placement place{0.1f, 0.1f, 500, 500, true};
};

TEST_F(StlLayerTest, ClosedLoopsDrawSolidAndHoleWithoutIssue) {
  std::vector<Tri> plate = PlateWithHole(10, 4, 0, 5, 16);
  LayerStats st = buildLayer(plate, 3, 2.5f, 0, uint32_t(plate.size() - 1), place, drawer);
  EXPECT_EQ(st.totalLoops, 2);
  EXPECT_EQ(st.faultyLoops, 0);
  EXPECT_EQ(st.totalPoints, 64);
  ASSERT_EQ(drawer.areas.Polygon.size(), 2u);
  int solid = 0;
  for (const Polygon& p : drawer.areas.Polygon) {
    solid += p.Filled;
    // The 20 mm square, and the hole: a 16-gon of radius 4 mm (40 px).
    EXPECT_NEAR(p.Area, p.Filled ? 40000.0 : 8 * 1600 * std::sin(M_PI / 8), 1.0);
  }
  EXPECT_EQ(solid, 1);
  EXPECT_EQ(LogCapture::With("Extracting Layer 3 - Z Level 2.5").size(), 1u);
  EXPECT_TRUE(LogCapture::With("Issue on layer").empty());
}

TEST_F(StlLayerTest, EmptyHeightStillExtracts) {
  std::vector<Tri> cube = Box(0, 0, 0, 1, 1, 1);
  LayerStats st = buildLayer(cube, 9, 20, 0, 11, place, drawer);
  EXPECT_EQ(st.totalLoops, 0);
  EXPECT_TRUE(drawer.areas.Polygon.empty());
  EXPECT_EQ(LogCapture::With("Extracting Layer 9").size(), 1u);
  EXPECT_TRUE(LogCapture::With("Issue on layer").empty());
}

TEST_F(StlLayerTest, MissingTriangleStillDrawsAndReportsTheIssue) {
  std::vector<Tri> cube = Box(-5, -5, 0, 5, 5, 10);
  cube.erase(cube.begin() + 6);  // one triangle of the +y wall
  LayerStats st = buildLayer(cube, 7, 5, 0, uint32_t(cube.size() - 1), place, drawer);
  EXPECT_TRUE(st.faultyLoops > 0 || st.looseTriangle > 0);
  EXPECT_EQ(st.totalPoints, 7);
  ASSERT_FALSE(drawer.areas.Polygon.empty());
  EXPECT_TRUE(drawer.areas.Polygon[0].Filled);
  auto issue = LogCapture::With("Issue on layer 7 detected - Faulty Contours");
  ASSERT_EQ(issue.size(), 1u);
  EXPECT_NE(issue[0].find("\"level\":\"Error\""), std::string::npos);
  EXPECT_NE(issue[0].find("- Total Points 7\""), std::string::npos) << issue[0];
}

// The selection from the sweep's crossing set is the selection from its window.
TEST(StlCrossingSet, SelectsAsTheWindowOnRandomMeshes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    std::uniform_real_distribution<float> z(0, 10), tall(0, 1);
    STL stl;
    const int n = 1 + int(rng() % 300);
    for (int i = 0; i < n; ++i) {
      float a = z(rng), b = a + (tall(rng) < 0.1f ? 10 : tall(rng)), c = rng() % 4 ? z(rng) : a;
      if (rng() % 50 == 0) c = NAN;
      if (rng() % 20 == 0) b = c = a;  // flat
      stl.tris.push_back(T({z(rng), z(rng), a}, {z(rng), z(rng), b}, {z(rng), z(rng), c}));
    }
    stl.triCount = uint32_t(n);
    stl.sortByZ();
    CrossingSet crossing;
    for (float plane = 0.03f; plane < 21; plane += 0.37f) {
      stl.sameHeightTri(plane);
      crossing.update(stl.tris, stl.startTri, stl.endTri, plane);
      layerHash a = selectLayerTris(stl.tris, plane, stl.startTri, stl.endTri);
      layerHash b = selectLayerTris(stl.tris, plane, crossing.ids());
      ASSERT_EQ(a.Len, b.Len) << "round " << round << " plane " << plane;
      while (a.Len) ASSERT_EQ(a.pop(), b.pop());
    }
  }
}

// Planes the crossing set calls alike chain the same triangles in the same
// contours; corners on a quarter-millimetre grid put some planes exactly on
// a corner's height (those are never alike with their neighbours).
TEST(StlCrossingSet, PlanesWithCornersOnTheSameSidesChainAlike) {
  auto same = [](const LayerChains& a, const LayerChains& b) {
    if (a.loops.size() != b.loops.size() || a.looseTriangle != b.looseTriangle ||
        a.duplicateTriangle != b.duplicateTriangle)
      return false;
    for (size_t i = 0; i < a.loops.size(); ++i)
      if (a.loops[i].tris != b.loops[i].tris || a.loops[i].closed != b.loops[i].closed ||
          a.loops[i].filled != b.loops[i].filled)
        return false;
    return true;
  };
  std::mt19937 rng(11);
  int alike = 0, onCorner = 0;
  for (int round = 0; round < 30; ++round) {
    std::uniform_int_distribution<int> q(0, 24), xy(0, 8);
    auto corner = [&] { return Vertex{xy(rng) * 0.5f, xy(rng) * 0.5f, q(rng) * 0.25f}; };
    STL stl;
    stl.tris = rng() % 2 ? Box(0, 0, 0.25f, 3, 2, 5.5f) : PlateWithHole(3, 1, 0.5f, 4.75f, 12);
    for (int i = 0, n = int(rng() % 60); i < n; ++i) stl.tris.push_back(T(corner(), corner(), corner()));
    stl.triCount = uint32_t(stl.tris.size());
    stl.sortByZ();
    CrossingSet crossing;
    LayerChains before;
    for (float plane = 0.0625f; plane < 7; plane += 0.0625f) {
      stl.sameHeightTri(plane);
      crossing.update(stl.tris, stl.startTri, stl.endTri, plane);
      layerHash store = selectLayerTris(stl.tris, plane, crossing.ids());
      LayerChains now = orderLayer(plane, store);
      if (crossing.sameSides()) {
        ++alike;
        ASSERT_TRUE(same(before, now)) << "round " << round << " plane " << plane;
      }
      onCorner += std::fmod(plane, 0.25f) == 0;
      before = std::move(now);
    }
  }
  EXPECT_GT(alike, 100);
  EXPECT_GT(onCorner, 100);
}

// ---- The sweep, through SliceRender.

class StlSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::Clear(); }
  // Converts tris (binary STL) at thickness micrometres; returns SliceRender's result.
  bool Convert(const std::vector<Tri>& tris, double thickness) {
    WriteFile(dir / "m.stl", BinaryStl(tris));
    return ConvertFile(thickness);
  }
  bool ConvertFile(double thickness) {
    fs::create_directories(dir / "frames");
    stl.File = (dir / "m.stl").string();
    stl.OutputPath = (dir / "frames").string();
    stl.IgnoreMask = true;
    stl.XYRes = xyRes;
    stl.PWidth = 160;
    stl.PHeight = 90;
    stl.AutoCenter = 1;
    stl.Thickness = thickness;
    return stl.SliceRender();
  }
  int Images() {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir / "frames")) n += e.path().extension() == ".png";
    return n;
  }
  TempDir dir;
  STL stl;
  double xyRes = 100;
};

TEST_F(StlSweepTest, PlanesAndLayerCounts) {
  struct Case {
    float height;
    double thickness;
    int images;
    int32_t layerCount;
  } cases[] = {
      {0.95f, 100, 10, 10},   // planes at 1/60 mm, then 0.1 mm apart
      {10, 50, 200, 200},
      {0.015f, 100, 0, 1},    // below a sixth of a layer: no plane
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    fs::remove_all(dir / "frames");
    EXPECT_TRUE(Convert(Box(0, 0, 0, 3, 2, c.height), c.thickness));
    EXPECT_EQ(Images(), c.images);
    EXPECT_EQ(stl.LayerCount, c.layerCount);
    if (c.images) {
      EXPECT_TRUE(fs::exists(dir / "frames" / (std::to_string(c.images) + ".png")));
    }
    EXPECT_FALSE(stl.running.load());
  }
}

// The STL row of the AntiAlias placement table (SlcLayersTest): a 10 mm
// square at 1 mm per pixel in a 20 x 20 frame without centring, drawn at
// AntiAlias 2, covers columns 0..20 and rows 20..40 of the 40 x 40 image:
// vertices are scaled like the offsets, as SLC and SVG scale them.
TEST_F(StlSweepTest, AntiAliasScalesVerticesLikeTheOffsets) {
  fs::create_directories(dir / "frames");
  WriteFile(dir / "m.stl", BinaryStl(Box(0, 0, 0, 10, 10, 1)));
  stl.File = (dir / "m.stl").string();
  stl.OutputPath = (dir / "frames").string();
  stl.IgnoreMask = true;
  stl.XYRes = 1000;
  stl.PWidth = 20;
  stl.PHeight = 20;
  stl.AutoCenter = 0;
  stl.AntiAlias = 2;
  stl.Thickness = 1000;
  ASSERT_TRUE(stl.SliceRender());
  Image img;
  ASSERT_TRUE(DecodePng(ReadFile(dir / "frames" / "1.png"), &img));
  ASSERT_EQ(img.width, 40u);
  ASSERT_EQ(img.height, 40u);
  uint32_t x0 = 40, x1 = 0, y0 = 40, y1 = 0;
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 40; ++x)
      if (img.at(x, y, 0) != 0) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
  EXPECT_EQ(x0, 0u);
  EXPECT_EQ(x1, 20u);
  EXPECT_EQ(y0, 20u);
  EXPECT_EQ(y1, 40u);
  EXPECT_EQ(img.at(10, 30, 0), 255);
}

TEST_F(StlSweepTest, ExistingImageIsKeptEmptyOneRedone) {
  fs::create_directories(dir / "frames");
  WriteFile(dir / "frames" / "3.png", "keep");
  WriteFile(dir / "frames" / "4.png", "");
  EXPECT_TRUE(Convert(Box(0, 0, 0, 3, 2, 0.95f), 100));
  EXPECT_EQ(ReadFile(dir / "frames" / "3.png"), "keep");
  EXPECT_GT(fs::file_size(dir / "frames" / "4.png"), 8u);
  auto warn = LogCapture::With("Exist Layer 3 Detected - Z Level 0.21666");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].find("\"level\":\"Warning\""), std::string::npos);
  EXPECT_TRUE(LogCapture::With("Extracting Layer 3 ").empty());
  EXPECT_EQ(LogCapture::With("Extracting Layer 4 ").size(), 1u);
}

TEST_F(StlSweepTest, BadInputEndsWithAnErrorAndNoImage) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Tri> withInf = Box(0, 0, 0, 1, 1, 1);
  withInf.push_back(T({0, 0, 0}, {1, 0, inf}, {0, 1, 1}));
  std::vector<Tri> tall = Box(0, 0, 0, 1, 1, 1);
  tall.push_back(T({0, 0, 0}, {1, 0, 1e30f}, {0, 1, 1}));
  struct Case {
    const char* name;
    std::vector<Tri> tris;
    double thickness;
    const char* error;
  } cases[] = {
      {"zero thickness", Box(0, 0, 0, 1, 1, 1), 0, "Thickness"},
      {"negative thickness", Box(0, 0, 0, 1, 1, 1), -100, "Thickness"},
      {"NaN thickness", Box(0, 0, 0, 1, 1, 1), std::nan(""), "Thickness"},
      {"corner at infinity", withInf, 100, "infinity"},
      {"absurd height", tall, 100, "more than 100000"},
      {"absurd thickness", Box(0, 0, 0, 10, 10, 10), 1e-5, "more than 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::Clear();
    fs::remove_all(dir / "frames");
    EXPECT_TRUE(Convert(c.tris, c.thickness));
    EXPECT_EQ(Images(), 0);
    auto errors = LogCapture::With("\"level\":\"Error\"");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  LogCapture::Clear();
  xyRes = 0;
  fs::remove_all(dir / "frames");
  EXPECT_TRUE(Convert(Box(0, 0, 0, 1, 1, 1), 100));
  EXPECT_EQ(Images(), 0);
  EXPECT_EQ(LogCapture::With("STL resolution must be").size(), 1u);
}

TEST_F(StlSweepTest, NanCornersNeverCrossAPlane) {
  std::vector<Tri> tris = Box(0, 0, 0, 3, 2, 0.35f);
  tris.push_back(T({NAN, 0, 0}, {1, NAN, 0.3f}, {0, 1, NAN}));
  tris.push_back(T({NAN, 0, 0}, {1, 0, 0.3f}, {0, 1, 0.1f}));  // NaN x only
  EXPECT_TRUE(Convert(tris, 100));
  EXPECT_EQ(Images(), 4);
}

TEST_F(StlSweepTest, PlaneThatStopsRisingEndsTheSweep) {
  // At 2^19 mm a 20 micrometre step is below half the float spacing: the
  // plane would never rise, so the sweep stops after the first plane.
  const float z0 = 524288.0f;
  EXPECT_TRUE(Convert(Box(0, 0, z0, 1, 1, z0 + 8), 20));
  EXPECT_EQ(Images(), 1);
  EXPECT_EQ(LogCapture::With("stopped rising").size(), 1u);
}

TEST_F(StlSweepTest, KillStopsTheSweepAfterRunningLayers) {
  WriteFile(dir / "m.stl", BinaryStl(Box(0, 0, 0, 3, 2, 50)));  // 5000 planes at 10 micrometres
  std::atomic<bool> result{true};
  std::thread run([&] { result = ConvertFile(10); });
  while (!fs::exists(dir / "frames" / "2.png")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stl.Kill();
  run.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(stl.running.load());
  EXPECT_LT(Images(), 5000);
  for (auto& e : fs::directory_iterator(dir / "frames")) EXPECT_EQ(e.path().extension(), ".png");
}

}  // namespace
}  // namespace plyframe::test
