// Layers kept as rows of runs against the reference pixel pipeline: the
// pixels must be identical after every polygon, after dimming and masking,
// and as decoded from the PNG.
#include "raster/run_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "png/pixel_word.h"
#include "png/png_writer.h"
#include "raster/dimming.h"
#include "raster/lit_runs.h"
#include "raster/mask_runs.h"
#include "raster/rasterizer.h"
#include "reference/pixel_pipeline.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "support/support.h"

namespace plyframe {
namespace {

// Collects an encoded PNG in memory.
struct StringSink : PngSink {
  std::string bytes;
  bool Write(const uint8_t* d, size_t n, std::string*) override {
    bytes.append(reinterpret_cast<const char*>(d), n);
    return true;
  }
};

std::vector<Point> RandomPolygon(std::mt19937& rng, int32_t W, int32_t H) {
  std::uniform_real_distribution<float> X(-0.2f * W, 1.2f * W), Y(-0.2f * H, 1.2f * H);
  std::vector<Point> pts;
  const int kind = int(rng() % 5);
  const float cx = X(rng), cy = Y(rng), r = 0.5f + float(rng() % 1000) / 1000.0f * float(W) / 2;
  const int n = 3 + int(rng() % 40);
  for (int i = 0; i < n; ++i) {
    if (kind == 0) {  // anywhere: self-crossing, even-odd
      pts.push_back({X(rng), Y(rng)});
    } else if (kind == 1 || kind == 4) {  // a rectangle, pixel-aligned or not (rows repeat)
      if (i >= 4) break;
      const float x0 = kind == 1 ? std::floor(cx) : cx, y0 = kind == 1 ? std::floor(cy) : cy,
                  s = std::floor(r) + 1;
      const Point q[4] = {{x0, y0}, {x0 + s, y0}, {x0 + s, y0 + s}, {x0, y0 + s}};
      pts.push_back(q[i]);
    } else {  // star-shaped with a wobbly radius, anti-aliased edges
      const float rr = r * (kind == 2 ? 1.0f : 0.6f + 0.4f * float(rng() % 100) / 100.0f);
      pts.push_back({cx + rr * std::cos(6.2831853f * float(i) / float(n)),
                     cy + rr * std::sin(6.2831853f * float(i) / float(n))});
    }
  }
  return pts;
}

TEST(RunRows, CompositingMatchesThePixelPipeline) {
  std::mt19937 rng(99);
  Rasterizer pixels, spans;
  RunRows runs;
  for (int round = 0; round < 60; ++round) {
    const int32_t W = 1 + int32_t(rng() % 200), H = 1 + int32_t(rng() % 120);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(W) + " x " + std::to_string(H));
    const bool black = rng() % 3 != 0;
    const uint32_t background = black ? PixelWord(0, 0, 0, 255) : PixelWord(7, 80, 200, 255);
    reference::RGBAImage img = black ? reference::RGBAImage(W, H) : reference::RGBAImage(W, H, 7, 80, 200);
    runs.Reset(W, H, background);
    const int polys = 1 + int(rng() % 12);
    for (int k = 0; k < polys; ++k) {
      const std::vector<Point> pts = RandomPolygon(rng, W, H);
      // Solid colours, holes in black, and grey over grey.
      const int paint = int(rng() % 3);
      const uint8_t r = paint == 0 ? 0 : uint8_t(rng()), g = paint == 1 ? r : uint8_t(rng()),
                    b = paint == 1 ? r : uint8_t(rng());
      reference::FillPolygon(pixels, pts, r, g, b, img);
      runs.FillPolygon(spans, pts, r, g, b);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
          ASSERT_EQ(runs.PixelAt(y, x), img.PixelAt(y, x)) << "polygon " << k << " at " << x << "," << y;
    }
    // The rows as composited once from the spans laid (not pixel by pixel
    // as laid so far) hold the same pixels.
    EXPECT_TRUE(reference::Pixels(runs).pix == img.pix);
    // The island check reads lit runs from either form alike.
    LitRuns fromRuns;
    runs.Lit(fromRuns);
    const LitRuns fromPixels = reference::ExtractLitRuns(img);
    EXPECT_EQ(fromRuns.height, fromPixels.height);
    EXPECT_EQ(fromRuns.rowStart, fromPixels.rowStart);
    EXPECT_EQ(fromRuns.runs, fromPixels.runs);
  }
}

// Whole layers: Render and the pixel pipeline give the same pixels, with
// nested areas, holes, the rule that a hole whose first point lies on black
// is painted solid, and each dimming mode, with and without a wall, on odd
// and even widths and layers.
TEST(RunRows, RenderEqualsThePixelPipeline) {
  struct Mode {
    uint8_t type;
    int32_t wall;
    uint32_t skip;
  };
  const Mode modes[] = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, -2, 0}, {2, 0, 9}, {1, 3, 0}, {2, 4, 0}};
  std::mt19937 rng(7);
  test::TempDir dir;
  for (int round = 0; round < 60; ++round) {
    const int32_t W = 1 + int32_t(rng() % 300), H = 1 + int32_t(rng() % 200);
    const Mode mode = modes[size_t(round) % std::size(modes)];
    const int32_t layer = 1 + int32_t(rng() % 12);
    LayerDrawer d = NewLayerDrawer(uint8_t(rng() | 1), uint8_t(rng()), uint8_t(rng()), 0.1);
    d.CheckBackBeforeEmpty = rng() % 2;
    const int groups = 1 + int(rng() % 5);
    for (int k = 0; k < groups; ++k) {
      // Nested rings: solid, hole, solid, ... around one centre; some holes
      // start outside anything solid.
      const float cx = float(rng() % uint32_t(W)) + 0.3f, cy = float(rng() % uint32_t(H)) + 0.7f;
      float r = 3.0f + float(rng() % 60);
      for (int level = 0; level < 4 && r > 1; ++level, r *= 0.6f) {
        const int n = 5 + int(rng() % 30);
        for (int i = 0; i < n; ++i)
          d.AddPoint(cx + r * std::cos(6.2831853f * float(i) / float(n)), cy + r * std::sin(6.2831853f * float(i) / float(n)));
        d.CloseArea(rng() % 4 == 0 ? level % 2 != 0 : level % 2 == 0);
      }
    }
    const std::string a = (dir / "a.png").string();
    const uint8_t amount = uint8_t(rng());
    const reference::RGBAImage want =
        reference::RenderLayer(d, W, H, layer, mode.wall, mode.skip, mode.type, amount, {});
    LayerDrawer viaRuns = d;
    viaRuns.Render(layer, a,
                   {.width = W, .height = H, .dimmingType = mode.type, .wall = mode.wall, .dimAmount = amount,
                    .dimSkip = mode.skip});
    test::Image ia;
    ASSERT_TRUE(test::DecodePng(test::ReadFile(a), &ia));
    EXPECT_TRUE(ia.rgba == want.pix) << "round " << round;
  }
}

// Without dimming or a mask the rows are encoded straight from the
// composited pieces; a mask that changes nothing sends the same rows
// through the strips instead.  Both ways must make the same bytes, on
// random layers with repeated rows and rows of equal parts, in RGB and
// greyscale, and decode to the painted pixels.
TEST(RunRows, PlainEncodingEqualsTheStripEncoding) {
  std::mt19937 rng(11);
  Rasterizer raster;
  RunRows runs;
  for (int round = 0; round < 48; ++round) {
    const int32_t W = 1 + int32_t(rng() % 900), H = 1 + int32_t(rng() % 90);
    const bool grey = round % 3 == 0;
    const uint8_t r = uint8_t(rng() | 1), g = grey ? r : uint8_t(rng()), b = grey ? r : uint8_t(rng());
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(W) + " x " + std::to_string(H));
    runs.Reset(W, H, PixelWord(0, 0, 0, 255));
    const int polygons = int(rng() % 10);
    for (int k = 0; k < polygons; ++k) {
      const bool solid = rng() % 3 != 0;
      runs.FillPolygon(raster, RandomPolygon(rng, W, H), solid ? r : 0, solid ? g : 0, solid ? b : 0);
    }
    if (round % 2 == 0) {  // equal anti-aliased parts along the rows
      const float size = 2.5f + float(rng() % 8), pitch = size + 1.0f + float(rng() % 6), y = float(rng() % 40) + 0.3f;
      for (float x = 0.6f; x + size < float(W); x += pitch)
        runs.FillPolygon(raster, {{x, y}, {x + size, y + 0.4f}, {x + size - 0.2f, y + size}, {x + 0.3f, y + size}}, r, g,
                         b);
    }
    const std::vector<uint8_t> white(size_t(W) * size_t(H) * 4, 255);
    const auto identity = MaskRuns::Build(white, W, H);
    ASSERT_TRUE(identity);
    StringSink plain, viaStrips;
    std::string err;
    ASSERT_TRUE(runs.Encode(plain, &err, nullptr, nullptr, nullptr, grey)) << err;
    ASSERT_TRUE(runs.Encode(viaStrips, &err, nullptr, identity.get(), nullptr, grey)) << err;
    EXPECT_TRUE(plain.bytes == viaStrips.bytes);
    test::Image got;
    ASSERT_TRUE(test::DecodePng(plain.bytes, &got));
    const reference::RGBAImage want = reference::Pixels(runs);
    ASSERT_EQ(got.rgba.size(), want.pix.size());
    EXPECT_TRUE(got.rgba == want.pix);
  }
}

// Rows of equal parts (a grid of anti-aliased discs, wider than the deflate
// window at 12000 columns) are written with back-references to the earlier
// parts of the row and Up-filtered rows; with checkerboard dimming the
// parts alternate.  The PNG decodes to the painted pixels.
TEST(RunRows, RepeatedPartsDecodeToThePaintedRows) {
  for (const int32_t W : {301, 12000}) {
    for (const int dimming : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(W) + " columns, dimming " + std::to_string(dimming));
      const int32_t H = 40;
      Rasterizer raster;
      RunRows runs;
      runs.Reset(W, H, PixelWord(0, 0, 0, 255));
      for (float cx = 7.3f; cx + 6 < float(W); cx += 19.0f + (cx > 5000 ? 2.0f : 0.0f)) {
        std::vector<Point> disc;
        for (int i = 0; i < 24; ++i)
          disc.push_back({cx + 6.2f * std::cos(6.2831853f * float(i) / 24), 20.4f + 15.7f * std::sin(6.2831853f * float(i) / 24)});
        runs.FillPolygon(raster, disc, 200, 180, 255);
      }
      const RunDimming dim(uint8_t(dimming), 3, 100);
      StringSink sink;
      std::string err;
      ASSERT_TRUE(runs.Encode(sink, &err, dimming ? &dim : nullptr)) << err;
      reference::RGBAImage want = reference::Pixels(runs);
      if (dimming) reference::Dimming(W, H, 3, 0, 0, uint8_t(dimming), 100, 200, 180, 255, want.Span());
      test::Image got;
      ASSERT_TRUE(test::DecodePng(sink.bytes, &got));
      ASSERT_EQ(got.rgba.size(), want.Span().size());
      EXPECT_TRUE(std::equal(got.rgba.begin(), got.rgba.end(), want.Span().begin()));
    }
  }
}

// A layer masked on its runs equals the painted pixels dimmed and masked
// pixel by pixel, and its lit runs are those of those pixels: a
// mask of long bands (wider than a SIMD step) with a zero band and a band
// of 1 (which darkens every level below 255), a patch of noise, and cuts
// before the frame's end, mid-row and mid-pixel.
TEST(RunRows, MaskedRunsEqualTheMaskedPixels) {
  const int32_t W = 1500, H = 48;
  const size_t frame = size_t(W) * H * 4;
  std::mt19937 rng(5);
  std::vector<uint8_t> mask(frame + 64);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* m = &mask[(size_t(y) * W + size_t(x)) * 4];
      m[0] = uint8_t(255 - 9 * ((x / 97 + y / 11) % 20));
      m[1] = m[0];
      m[2] = uint8_t(255 - 5 * ((x / 61) % 30));
      m[3] = uint8_t(x);  // alpha: never used
      if (x >= 300 && x < 420 && y >= 10 && y < 30) m[0] = m[1] = m[2] = 0;
      if (x >= 800 && x < 900) m[0] = m[1] = m[2] = 1;
      if (x >= 1000 && x < 1040) m[0] = uint8_t(rng()), m[1] = uint8_t(rng()), m[2] = uint8_t(rng());
    }
  for (size_t i = frame; i < mask.size(); ++i) mask[i] = 7;
  Rasterizer raster;
  RunRows runs;
  runs.Reset(W, H, PixelWord(0, 0, 0, 255));
  std::vector<Point> disc, hole;
  for (int i = 0; i < 64; ++i) {
    const float a = 6.2831853f * float(i) / 64;
    disc.push_back({750.3f + 700.0f * std::cos(a), 24.2f + 30.0f * std::sin(a)});
    hole.push_back({380.7f + 60.0f * std::cos(a), 20.5f + 9.0f * std::sin(a)});
  }
  runs.FillPolygon(raster, disc, 200, 150, 255);
  runs.FillPolygon(raster, hole, 0, 0, 0);
  runs.FillPolygon(raster, {{0, 40}, {float(W), 40}, {float(W), 44}, {0, 44}}, 200, 150, 255);

  const size_t row = size_t(W) * 4;
  const size_t lengths[] = {mask.size(), frame, frame - 7 * row - 4 * 333 - 2, 5 * row + 1, 3};
  struct Dim {
    uint8_t type, amount;
    int32_t wall;
  } dims[] = {{0, 0, 0}, {1, 100, 0}, {2, 3, 0}, {1, 100, 2}, {2, 3, 5}};
  for (const size_t len : lengths) {
    const std::span<const uint8_t> used = std::span<const uint8_t>(mask).first(len);
    const auto m = MaskRuns::Build(used, W, H);
    ASSERT_TRUE(m);
    EXPECT_LT(m->Bytes(), len / 4 + 4096) << "runs of a banded mask are few";
    for (const Dim& dim : dims) {
      SCOPED_TRACE("mask bytes " + std::to_string(len) + ", dimming " + std::to_string(dim.type) + ", wall " +
                   std::to_string(dim.wall));
      RunDimming dimming(dim.type, 3, dim.amount);
      if (dim.wall > 0) dimming.SetWall(dim.wall, 200, 150, 255, dim.amount);
      const RunDimming* d = dim.type ? &dimming : nullptr;
      LitRuns lit;  // read before encoding, as a layer is
      runs.Lit(lit, d, m.get());
      StringSink sink;
      std::string err;
      LitRuns whileEncoding;  // read from the strips being encoded
      ASSERT_TRUE(runs.Encode(sink, &err, d, m.get(), &whileEncoding)) << err;
      reference::RGBAImage want = reference::Pixels(runs);
      reference::Dimming(W, H, 3, dim.wall, 0, dim.type, dim.amount, 200, 150, 255, want.Span());
      reference::MaskOffset(int32_t(len), want.Span(), used);
      test::Image got;
      ASSERT_TRUE(test::DecodePng(sink.bytes, &got));
      ASSERT_EQ(got.rgba.size(), want.Span().size());
      for (size_t i = 0; i < got.rgba.size(); ++i)
        ASSERT_EQ(got.rgba[i], want.Span()[i]) << "pixel " << i / 4 % W << "," << i / 4 / W << " channel " << i % 4;
      const LitRuns fromPixels = reference::ExtractLitRuns(want);
      EXPECT_EQ(lit.rowStart, fromPixels.rowStart);
      EXPECT_EQ(lit.runs, fromPixels.runs);
      EXPECT_EQ(whileEncoding.rowStart, fromPixels.rowStart);
      EXPECT_EQ(whileEncoding.runs, fromPixels.runs);
    }
  }
}

// White blobs on black, some grey pixels, the odd dark speck.
reference::RGBAImage RandomLayer(int32_t w, int32_t h, std::mt19937& rng, uint8_t r, uint8_t g, uint8_t b) {
  reference::RGBAImage img(w, h);
  const int cx = int(rng() % uint32_t(w)), cy = int(rng() % uint32_t(h)), rad = 2 + int(rng() % 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.At(y, x);
      const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad || (x + 2 * y) % 11 < 6;
      if (in && rng() % 23) {
        p[0] = r, p[1] = g, p[2] = b;
      } else if (rng() % 5 == 0) {
        p[0] = p[1] = p[2] = uint8_t(rng());
      }
    }
  return img;
}

// Dimming on the runs against the rule applied pixel by pixel, on random
// layers (each pixel laid as a unit square): every mode and solid colour
// (so every key channel, and black, whose threshold wraps), walls from none
// to wider than narrow frames, layers skipped or not.  The lit runs read
// while encoding are those of the dimmed pixels.
TEST(RunRows, DimmingMatchesTheWindowRuleOnRandomLayers) {
  std::mt19937 rng(77);
  const uint8_t colours[][3] = {{255, 255, 255}, {0, 255, 0}, {0, 0, 200}, {255, 255, 0}, {0, 0, 0}};
  Rasterizer raster;
  RunRows runs;
  for (int round = 0; round < 300; ++round) {
    const int32_t w = 1 + int32_t(rng() % 40), h = 1 + int32_t(rng() % 36);
    const int32_t wall = int32_t(rng() % 14) - 1;
    const uint8_t type = uint8_t(rng() % 3), amount = uint8_t(rng());
    const int32_t layer = int32_t(rng() % 5) - 1;
    const uint32_t skip = rng() % 3 == 0 ? rng() % 3 : 0;
    const auto* c = colours[rng() % 5];
    reference::RGBAImage want = RandomLayer(w, h, rng, c[0], c[1], c[2]);
    runs.Reset(w, h, PixelWord(0, 0, 0, 255));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = want.At(y, x);
        const float x0 = float(x), y0 = float(y);
        if (p[0] | p[1] | p[2]) runs.FillPolygon(raster, {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}}, p[0], p[1], p[2]);
      }
    ASSERT_TRUE(reference::Pixels(runs).pix == want.pix) << "round " << round;
    reference::Dimming(w, h, layer, wall, skip, type, amount, c[0], c[1], c[2], want.Span());
    RunDimming dimming(type, layer, amount);
    dimming.SetWall(wall, c[0], c[1], c[2], amount);
    const bool dims = type != 0 && layer > int32_t(skip);
    StringSink sink;
    std::string err;
    LitRuns lit;
    ASSERT_TRUE(runs.Encode(sink, &err, dims ? &dimming : nullptr, nullptr, &lit)) << err;
    test::Image got;
    ASSERT_TRUE(test::DecodePng(sink.bytes, &got));
    ASSERT_TRUE(got.rgba == want.pix) << "round " << round << " " << w << "x" << h << " wall " << wall
                                      << " type " << int(type) << " layer " << layer;
    if (dims) {
      const LitRuns fromPixels = reference::ExtractLitRuns(want);
      EXPECT_EQ(lit.rowStart, fromPixels.rowStart) << "round " << round;
      EXPECT_EQ(lit.runs, fromPixels.runs) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace plyframe

namespace plyframe {
namespace {

// The coverage summed on the runs equals the levels of the decoded image:
// anti-aliased edges count by their grey level, polygons reaching out of the
// frame only by what lies inside, holes and black not at all.
TEST(RunRows, CoverageIsTheDecodedImagesLevels) {
  std::mt19937 rng(23);
  Rasterizer spans;
  RunRows runs;
  for (int round = 0; round < 40; ++round) {
    const int32_t W = 1 + int32_t(rng() % 160), H = 1 + int32_t(rng() % 100);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(W) + " x " + std::to_string(H));
    // The layer colour: white, or another solid colour whose brightest channel counts.
    const uint8_t R = round % 3 ? 255 : uint8_t(60 + rng() % 190), G = round % 3 ? 255 : uint8_t(rng() % 60),
                  B = round % 3 ? 255 : uint8_t(rng() % 60);
    runs.Reset(W, H, PixelWord(0, 0, 0, 255));
    for (int k = 0, polys = 1 + int(rng() % 10); k < polys; ++k) {
      const bool solid = rng() % 4 != 0;
      runs.FillPolygon(spans, RandomPolygon(rng, W, H), solid ? R : 0, solid ? G : 0, solid ? B : 0);
    }
    StringSink sink;
    std::string err;
    ASSERT_TRUE(runs.Encode(sink, &err)) << err;
    test::Image img;
    ASSERT_TRUE(test::DecodePng(sink.bytes, &img));
    double levels = 0;
    for (size_t i = 0; i < size_t(W) * size_t(H); ++i) levels += img.rgba[i * 4];  // red is the brightest channel
    EXPECT_NEAR(runs.Coverage(R, G, B), levels / R, 1e-9 * (1 + levels));
  }
  runs.Reset(4, 4, PixelWord(0, 0, 0, 255));
  EXPECT_EQ(runs.Coverage(0, 0, 0), 0);  // a black colour covers nothing
}

}  // namespace
}  // namespace plyframe
