// Render end to end: polygons in a LayerDrawer to a decoded PNG on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <algorithm>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "plyframe/log.h"
#include "raster/mask_runs.h"
#include "reference/pixel_pipeline.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "render/worker_pool.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using test::Image;

using Pts = std::vector<std::pair<float, float>>;

void AddContour(LayerDrawer& d, const Pts& pts, bool fill) {
  for (auto [x, y] : pts) d.AddPoint(x, y);
  d.CloseArea(fill);
}

Pts Rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Red channel of an image as rows of numbers, for failure messages.
std::string Dump(const Image& img) {
  std::ostringstream s;
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) s << int(img.at(x, y, 0)) << (x + 1 < img.width ? " " : "\n");
  }
  return s.str();
}

// Renders d at width x height into a fresh directory and decodes the result.
Image RenderToImage(LayerDrawer& d, int32_t width, int32_t height, int32_t layer = 1) {
  test::TempDir dir;
  const std::string file = (dir / "1.png").string();
  d.Render(layer, file, {.width = width, .height = height, .dimAmount = 255});
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  Image img;
  std::string err;
  EXPECT_TRUE(test::DecodePng(test::ReadFile(file), &img, &err)) << err;
  EXPECT_EQ(img.width, uint32_t(width));
  EXPECT_EQ(img.height, uint32_t(height));
  return img;
}

bool HasRecord(const std::string& module, const std::string& level, const std::string& part) {
  for (const std::string& e : test::LogCapture::With(part))
    if (e.find("\"module\":\"" + module + "\"") != std::string::npos &&
        e.find("\"level\":\"" + level + "\"") != std::string::npos)
      return true;
  return false;
}

TEST(Render, EmptyLayerIsBlackAndOpaqueAtFullSize) {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  Image img = RenderToImage(d, 64, 48);
  for (uint32_t i = 0; i < 64 * 48; ++i) {
    ASSERT_EQ(img.rgba[i * 4], 0);
    ASSERT_EQ(img.rgba[i * 4 + 1], 0);
    ASSERT_EQ(img.rgba[i * 4 + 2], 0);
    ASSERT_EQ(img.rgba[i * 4 + 3], 255);
  }
}

TEST(Render, SquareOnPixelCornersCoversExactlyItsPixels) {
  LayerDrawer d = NewLayerDrawer(255, 200, 100, 0.1);
  AddContour(d, Rect(10, 10, 20, 20), true);
  Image img = RenderToImage(d, 32, 32);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(img.at(x, y, 0), in ? 255 : 0) << x << "," << y << "\n" << Dump(img);
      ASSERT_EQ(img.at(x, y, 1), in ? 200 : 0);
      ASSERT_EQ(img.at(x, y, 2), in ? 100 : 0);
    }
}

TEST(Render, HalfPixelShiftGivesHalfIntensityEdges) {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  AddContour(d, Rect(10.5f, 10, 20.5f, 20), true);
  Image img = RenderToImage(d, 32, 32);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const int v = img.at(x, y, 0);
      if (y < 10 || y >= 20 || x < 10 || x > 20) {
        ASSERT_EQ(v, 0) << x << "," << y;
      } else if (x == 10 || x == 20) {
        ASSERT_TRUE(v == 127 || v == 128) << x << "," << y << " = " << v;
      } else {
        ASSERT_EQ(v, 255) << x << "," << y;
      }
    }
}

// Nested contours closed innermost first: the sort puts the largest first, so
// each inner contour is painted over the outer ones.
TEST(Render, NestedContoursPaintLargestFirst) {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  AddContour(d, Rect(50, 50, 70, 70), true);    // island
  AddContour(d, Rect(35, 35, 85, 85), false);   // hole
  AddContour(d, Rect(10, 10, 110, 110), true);  // outer solid
  AddContour(d, Rect(115, 10, 125, 20), true);  // separate solid
  AddContour(d, Rect(117, 12, 119, 14), false); // hole in it
  Image img = RenderToImage(d, 128, 128);
  struct Probe {
    uint32_t x, y;
    int value;
  } probes[] = {{5, 5, 0},    {12, 12, 255}, {40, 40, 0},   {60, 60, 255}, {80, 60, 0},
                {100, 100, 255}, {115, 60, 0}, {116, 11, 255}, {118, 13, 0},  {121, 18, 255}};
  for (const auto& p : probes) EXPECT_EQ(img.at(p.x, p.y, 0), p.value) << p.x << "," << p.y;
  EXPECT_EQ(d.areas.Polygon.front().Area, 10000.0f) << "areas are sorted in place";
}

TEST(Render, SelfCrossingPolygonsFollowEvenOdd) {
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  // Figure eight (bow tie): both lobes are filled although they run in
  // opposite directions.
  AddContour(d, {{4, 4}, {36, 36}, {36, 4}, {4, 36}}, true);
  // Five-point star from crossing edges: the centre pentagon is covered twice.
  Pts star;
  for (int k = 0; k < 5; ++k) {
    const double a = -M_PI / 2 + k * 4 * M_PI / 5;
    star.push_back({float(70 + 28 * std::cos(a)), float(30 + 28 * std::sin(a))});
  }
  AddContour(d, star, true);
  Image img = RenderToImage(d, 100, 64);
  EXPECT_EQ(img.at(28, 20, 0), 255);  // right lobe
  EXPECT_EQ(img.at(10, 20, 0), 255);  // left lobe
  EXPECT_EQ(img.at(20, 8, 0), 0);     // above the crossing
  EXPECT_EQ(img.at(70, 30, 0), 0);    // star centre
  EXPECT_EQ(img.at(70, 6, 0), 255);   // top tip
  EXPECT_EQ(img.at(70, 45, 0), 0);    // between the lower tips
}

TEST(Render, CheckBackBeforeEmptyTurnsHolesOnBackgroundSolid) {
  struct Case {
    const char* name;
    bool checkBack;
    Pts hole;
    int inside;  // red inside the hole's square
  } cases[] = {
      {"hole on black, check-back on", true, Rect(4, 4, 12, 12), 255},
      {"hole on black, check-back off", false, Rect(4, 4, 12, 12), 0},
      {"first point outside the image", true, {{-3, 4}, {12, 4}, {12, 12}, {-3, 12}}, 255},
      {"hole on the solid stays a hole", true, Rect(20, 4, 26, 12), 0},
  };
  for (const auto& c : cases) {
    LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
    d.CheckBackBeforeEmpty = c.checkBack;
    AddContour(d, Rect(18, 2, 30, 14), true);
    AddContour(d, c.hole, false);
    Image img = RenderToImage(d, 32, 16);
    const uint32_t x = c.hole[1].first > 20 ? 22 : 8;
    EXPECT_EQ(img.at(x, 8, 0), c.inside) << c.name;
    EXPECT_FALSE(d.areas.Polygon.back().Filled) << "the stored fill flag is kept";
  }
}

TEST(Render, HostileCoordinatesDoNotBreakTheFill) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  AddContour(d, Rect(-1e30f, -1e30f, 1e30f, 1e30f), true);  // covers everything
  AddContour(d, {{nan, 3}, {5, nan}, {inf, -inf}, {2, 2}}, false);
  AddContour(d, {{-inf, 5}, {inf, 5}, {inf, 6}, {-inf, 6}}, false);
  Image img = RenderToImage(d, 16, 8);
  EXPECT_EQ(img.at(10, 0, 0), 255);
  for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(img.at(x, 5, 0), 0) << x;  // the infinite band
}

TEST(Render, EmptyOrNegativeSizeGivesEmptyLayerFile) {
  const std::pair<int32_t, int32_t> sizes[] = {{0, 0}, {0, 10}, {10, 0}, {-5, -5}, {-1, 10}};
  for (auto [w, h] : sizes) {
    test::TempDir dir;
    const std::string file = (dir / "3.png").string();
    LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
    AddContour(d, Rect(1, 1, 5, 5), true);
    d.Render(3, file, {.width = w, .height = h, .dimmingType = 2, .dimAmount = 100});
    ASSERT_TRUE(fs::exists(file)) << w << "x" << h;
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_FALSE(fs::exists(file + ".tmp"));
  }
}

TEST(Render, HugeSizeIsRefusedWithAnError) {
  test::TempDir dir;
  const std::string file = (dir / "1.png").string();
  const std::pair<int32_t, int32_t> sizes[] = {
      {100000, 100000}, {1 << 28, 1}, {1, 1 << 28}, {INT32_MAX, INT32_MAX}};
  for (auto [w, h] : sizes) {
    LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
    AddContour(d, Rect(1, 1, 5, 5), true);
    d.Render(1, file, {.width = w, .height = h, .dimAmount = 255});
    EXPECT_FALSE(fs::exists(file)) << w << "x" << h;
    EXPECT_FALSE(fs::exists(file + ".tmp"));
  }
  EXPECT_TRUE(HasRecord("Render", "Error", "1.png"));
}

// A mask whose runs could not be built (memory short): the layer is refused
// with an Error, never written without its mask.
TEST(Render, LayerWithoutItsMaskRunsIsRefused) {
  test::TempDir dir;
  test::LogCapture::Clear();
  const std::string file = (dir / "4.png").string();
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  AddContour(d, Rect(1, 1, 5, 5), true);
  d.Render(4, file, {.width = 8, .height = 8, .maskMissing = true, .dimAmount = 255});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_TRUE(HasRecord("Render", "Error", "4.png: out of memory for the mask"));
}

// A write that fails half way (file size limit standing in for a full disk)
// and a temporary file that cannot be created: no file appears under the
// final name, an older one stays untouched, the temporary file is gone.
TEST(Render, FailedWriteLeavesNoLayerFile) {
  test::TempDir dir;
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  AddContour(d, Rect(1, 1, 300, 200), true);

  const std::string file = (dir / "1.png").string();
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Noise does not compress, so the PNG is far larger than 100 bytes.
  for (int k = 0; k < 200; ++k) AddContour(d, Rect(k * 1.37f, k * 0.93f, k * 1.37f + 0.4f, 199), k % 2);
  d.Render(1, file, {.width = 320, .height = 240, .dimAmount = 255});
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_TRUE(HasRecord("Render", "Error", "1.png"));

  const std::string file2 = (dir / "2.png").string();
  test::WriteFile(file2, "old");
  fs::create_directory(file2 + ".tmp");  // the temporary file cannot be created
  LayerDrawer d2 = NewLayerDrawer(255, 255, 255, 0.1);
  d2.Render(2, file2, {.width = 8, .height = 8, .dimAmount = 255});
  EXPECT_EQ(test::ReadFile(file2), "old");
  EXPECT_TRUE(HasRecord("Render", "Error", "2.png"));
}

TEST(Render, RecordsStatisticsOnlyInAPreparedTable) {
  test::TempDir dir;
  auto render = [&](int32_t layer) {
    LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.5);  // 0.25 mm^2 per px^2
    AddContour(d, Rect(0, 0, 10, 10), true);
    AddContour(d, Rect(2, 2, 4, 4), false);
    AddContour(d, Rect(20, 0, 22, 1), true);
    d.Render(layer, (dir / "x.png").string(), {.width = 32, .height = 16, .dimAmount = 255});
  };
  PlateArea = areaStruct{};
  render(1);
  EXPECT_TRUE(PlateArea.Layers.empty());

  PlateArea.Init(7, 3);
  render(2);
  render(0);
  render(4);
  ASSERT_EQ(PlateArea.Layers.size(), 3u);
  EXPECT_EQ(PlateArea.PlateID, 7);
  const LayerInfo& e = PlateArea.Layers[1];
  EXPECT_FLOAT_EQ(e.TotalSolidArea, (100 - 4 + 2) * 0.25f);
  EXPECT_FLOAT_EQ(e.LargestArea, 25.0f);
  EXPECT_FLOAT_EQ(e.SmallestArea, 0.5f);
  EXPECT_EQ(e.AreaCount, 2);
  EXPECT_EQ(PlateArea.Layers[0].AreaCount, 0);
  EXPECT_EQ(PlateArea.Layers[2].AreaCount, 0);
  PlateArea = areaStruct{};
}

}  // namespace
}  // namespace plyframe

namespace plyframe {
namespace {

using reference::RGBAImage;

// The reference pipeline: paint largest first with the check-back rule,
// dim, mask, each pixel by pixel.
RGBAImage PlainPipeline(const LayerDrawer& d, int32_t W, int32_t H, int32_t layer, int32_t wall,
                        uint8_t dimming, uint8_t amount, std::span<const uint8_t> mask) {
  return reference::RenderLayer(d, W, H, layer, wall, 0, dimming, amount, mask);
}

// Render keeps a layer as runs from the rasteriser to the PNG, dimmed and
// masked on the runs; the result must equal the plain pipeline, masks of
// any length (shorter, longer, sheared) included.
TEST(Render, MatchesThePlainPipelineOnRandomLayers) {
  std::mt19937 rng(4242);
  test::TempDir dir;
  for (int round = 0; round < 120; ++round) {
    const int32_t W = 8 + rng() % 60, H = 8 + rng() % 60;
    LayerDrawer d = NewLayerDrawer(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0.1);
    d.CheckBackBeforeEmpty = rng() % 2;
    std::uniform_real_distribution<float> X(-5, W + 5), Y(-5, H + 5);
    const int polys = 1 + rng() % 6;
    for (int k = 0; k < polys; ++k) {
      const float cx = X(rng), cy = Y(rng), r = 1 + rng() % 15;
      const int n = 3 + rng() % 6;
      for (int i = 0; i < n; ++i)
        d.AddPoint(cx + r * std::cos(6.283f * i / n), cy + r * std::sin(6.283f * i / n));
      d.CloseArea(rng() % 3 != 0);
    }
    // Each drawer renders twice on this thread: a layer that comes out the
    // same as the one before is copied, which must hold only for the same
    // pixels (checkerboard dimming alternates with the layer number).
    uint8_t dimming = rng() % 3, amount = uint8_t(rng());
    int32_t wall = rng() % 3, layer = 1 + rng() % 3;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        if (rng() % 2) layer += 1;
        if (rng() % 3 == 0) dimming = rng() % 3;
        if (rng() % 3 == 0) amount = uint8_t(rng());
      }
      std::vector<uint8_t> mask;
      if (rng() % 4) {
        mask.resize(size_t(W * H * 4 + int(rng() % 40) - 20 + W * 4 * int(rng() % 3 - 1)));
        for (auto& m : mask) m = uint8_t(rng() % 3 == 0 ? 255 : rng());
      }
      const int32_t maskLen = rng() % 5 == 0 ? int32_t(mask.size() / 2) : int32_t(mask.size());

      const std::span<const uint8_t> used = std::span<const uint8_t>(mask).first(size_t(maskLen));
      const RGBAImage img = PlainPipeline(d, W, H, layer, wall, dimming, amount, used);
      const std::string file = (dir / "r.png").string();
      d.Render(layer, file,
               {.width = W, .height = H, .mask = used.empty() ? nullptr : MaskRuns::Build(used, W, H),
                .dimmingType = dimming, .wall = wall, .dimAmount = amount});
      Image got;
      ASSERT_TRUE(test::DecodePng(test::ReadFile(file), &got));
      for (size_t i = 0; i < img.PixelCount() * 4; ++i)
        ASSERT_EQ(got.rgba[i], img.Bytes()[i]) << "round " << round << " pixel " << i / 4 % W << ","
                                               << i / 4 / W << " channel " << i % 4 << " pass " << pass;
    }
  }
}

// Dimming with a wall on the runs: a pixel keeps its level near a dark one,
// the window taken in the frame's linear order (wrapping at row ends), on
// frames as narrow as the wall or narrower (tall ones, where such a wall
// still leaves candidates) and solid areas with holes and faint edges.
TEST(Render, WallDimmingMatchesThePixelPipeline) {
  std::mt19937 rng(77);
  test::TempDir dir;
  for (int round = 0; round < 150; ++round) {
    const bool narrow = round % 3 == 0;
    const int32_t W = narrow ? 1 + rng() % 8 : 2 + rng() % 40, H = narrow ? 20 + rng() % 60 : 2 + rng() % 40;
    LayerDrawer d = NewLayerDrawer(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0.1);
    d.CheckBackBeforeEmpty = true;
    std::uniform_real_distribution<float> X(-3, W + 3), Y(-3, H + 3);
    for (int k = 0, polys = 1 + rng() % 4; k < polys; ++k) {
      const float cx = X(rng), cy = Y(rng), r = 1 + rng() % 20;
      const int n = 3 + rng() % 6;
      for (int i = 0; i < n; ++i)
        d.AddPoint(cx + r * std::cos(6.283f * i / n), cy + r * std::sin(6.283f * i / n));
      d.CloseArea(k == 0 || rng() % 3 != 0);
    }
    const uint8_t dimming = 1 + rng() % 2, amount = uint8_t(rng());
    const int32_t wall = narrow ? W + int32_t(rng() % 12) : 1 + rng() % 5, layer = 1 + rng() % 4;
    const RGBAImage want = PlainPipeline(d, W, H, layer, wall, dimming, amount, {});
    const std::string file = (dir / "w.png").string();
    d.Render(layer, file, {.width = W, .height = H, .dimmingType = dimming, .wall = wall, .dimAmount = amount});
    Image got;
    ASSERT_TRUE(test::DecodePng(test::ReadFile(file), &got));
    for (size_t i = 0; i < want.PixelCount() * 4; ++i)
      ASSERT_EQ(got.rgba[i], want.Bytes()[i]) << "round " << round << " pixel " << i / 4 % W << ","
                                              << i / 4 / W << " wall " << wall << " dimming " << int(dimming);
  }
}

// A layer with the same polygons as the one before on the same thread is
// copied from it only where its pixels are the same: checkerboard dimming
// alternates with the layer number, the amount and the mode change levels,
// and another mask (or none) changes them too.
TEST(Render, RepeatedLayerIsCopiedOnlyWhenItsPixelsAreTheSame) {
  test::TempDir dir;
  LayerDrawer d = NewLayerDrawer(200, 180, 160, 0.1);
  AddContour(d, Rect(3.3f, 2.5f, 20.7f, 14.2f), true);
  AddContour(d, Rect(8.1f, 6.6f, 12.4f, 9.9f), false);
  // Two masks alike in size, each with its runs built once.
  std::vector<uint8_t> bytes[2] = {std::vector<uint8_t>(24 * 16 * 4, 128), std::vector<uint8_t>(24 * 16 * 4, 128)};
  bytes[1][4 * (24 * 5 + 6)] = 40;
  const std::shared_ptr<const MaskRuns> runs[2] = {MaskRuns::Build(bytes[0], 24, 16), MaskRuns::Build(bytes[1], 24, 16)};
  ASSERT_TRUE(runs[0] && runs[1]);
  struct Case {
    int32_t layer;
    uint8_t dimming, amount;
    int mask;  // -1 none
  } cases[] = {{2, 1, 60, -1}, {2, 1, 60, -1}, {3, 1, 60, -1}, {3, 2, 60, -1}, {3, 2, 90, -1}, {3, 0, 90, -1},
               {4, 0, 90, -1}, {4, 1, 90, -1}, {4, 1, 90, 0},  {4, 1, 90, 0},  {4, 1, 90, 1},  {4, 1, 90, 1},
               {4, 0, 90, 1},  {4, 0, 90, 0},  {4, 0, 90, -1}};
  for (const Case& c : cases) {
    const std::span<const uint8_t> mask = c.mask < 0 ? std::span<const uint8_t>() : bytes[c.mask];
    const RGBAImage want = PlainPipeline(d, 24, 16, c.layer, 0, c.dimming, c.amount, mask);
    const std::string file = (dir / "r.png").string();
    d.Render(c.layer, file,
             {.width = 24, .height = 16, .mask = c.mask < 0 ? nullptr : runs[c.mask], .dimmingType = c.dimming,
              .dimAmount = c.amount});
    Image got;
    ASSERT_TRUE(test::DecodePng(test::ReadFile(file), &got));
    EXPECT_TRUE(want.pix == got.rgba)
        << "layer " << c.layer << " dimming " << int(c.dimming) << " amount " << int(c.amount) << " mask "
        << c.mask;
  }
}

// The same layer asked for in greyscale after RGB (and back) is encoded
// anew: the kept bytes are of the other colour type.
TEST(Render, RepeatedLayerKeepsItsColourType) {
  test::TempDir dir;
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  AddContour(d, Rect(3.3f, 2.5f, 20.7f, 14.2f), true);
  const std::string file = (dir / "g.png").string();
  for (const bool grey : {false, true, true, false}) {
    d.Render(2, file, {.width = 24, .height = 16, .grey = grey});
    const std::string png = test::ReadFile(file);
    ASSERT_GT(png.size(), 25u);
    // IHDR: the colour type follows the signature, the chunk head, the size and the bit depth.
    EXPECT_EQ(png[25] == 0, grey) << "colour type " << int(png[25]);
  }
}

}  // namespace
}  // namespace plyframe

namespace plyframe {
namespace {

// Layers rendered at once on pool workers, as the converters run them: each
// writes its own file and statistics entry, all read one mask.
TEST(Render, ConcurrentRendersThroughThePool) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes(64 * 32 * 4, 128);
  const std::shared_ptr<const MaskRuns> mask = MaskRuns::Build(bytes, 64, 32);
  PlateArea.Init(1, 12);
  for (int32_t layer = 1; layer <= 12; ++layer) {
    LayerDrawer d = NewLayerDrawer(255, 255, 255, 1.0);
    for (auto [x, y] : {std::pair{0.f, 0.f}, {float(layer), 0.f}, {float(layer), 32.f}, {0.f, 32.f}})
      d.AddPoint(x, y);
    d.CloseArea(true);
    WorkerAdd(1);
    StartWorker([d = std::move(d), layer, mask, file = (dir / (std::to_string(layer) + ".png")).string()]() mutable {
      d.Render(layer, file,
               {.width = 64, .height = 32, .mask = mask, .dimmingType = uint8_t(layer % 2 ? 2 : 0), .dimAmount = 127});
    });
  }
  Wait();
  for (int32_t layer = 1; layer <= 12; ++layer) {
    Image img;
    ASSERT_TRUE(test::DecodePng(test::ReadFile(dir / (std::to_string(layer) + ".png")), &img)) << layer;
    EXPECT_EQ(img.at(0, 0, 0), 128) << layer;                         // first row: never dimmed
    EXPECT_EQ(img.at(uint32_t(layer) - 1, 20, 0), layer % 2 ? 63 : 128) << layer;
    EXPECT_EQ(img.at(uint32_t(layer), 20, 0), 0) << layer;
    EXPECT_FLOAT_EQ(PlateArea.Layers[size_t(layer) - 1].TotalSolidArea, float(layer * 32)) << layer;
  }
  PlateArea = areaStruct{};
}

}  // namespace
}  // namespace plyframe
