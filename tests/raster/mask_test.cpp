// Mask loading and application, and the dimming rule: the reference pixel
// pipeline's mask and dimming against the rule's own examples (the run
// pipeline is held against the reference in run_rows_test.cpp).
#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "raster/dimming.h"
#include "raster/mask.h"
#include "raster/mask_runs.h"
#include "reference/pixel_pipeline.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;
using reference::Dimming;
using reference::MaskOffset;

// PNG of any colour type and depth from raw sample bytes (libspng).
std::string EncodeRaw(uint32_t w, uint32_t h, uint8_t colorType, uint8_t depth,
                      const std::vector<uint8_t>& samples) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Without this option there is no internal buffer for spng_get_png_buffer to return.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = depth;
  ihdr.color_type = colorType;
  spng_set_ihdr(ctx, &ihdr);
  // An indexed PNG is invalid without a palette. Entry 0 stays zero from the initialisation; the
  // samples passed in may only be 0 or 1.
  if (colorType == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = 2;
    plte.entries[1] = {200, 100, 50, 0};
    spng_set_plte(ctx, &plte);
  }
  std::vector<uint8_t> data = samples;
  std::string out;
  // SPNG_FMT_PNG takes the samples as already laid out in the header's colour type and depth, with
  // no conversion. If encoding fails, the function returns an empty string.
  if (spng_encode_image(ctx, data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t len = 0;
    int e = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &e);
    if (buf) {
      out.assign(static_cast<const char*>(buf), len);
      // libspng hands ownership of the buffer to the caller, so it is released here after the copy
      // and not by spng_ctx_free.
      free(buf);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// The last argument of EncodePngRGBA is the PNG colour type: 6 is RGBA, 2 RGB, 4 grey with alpha,
// 0 grey. Accepted files come back as four bytes per pixel, rejected ones as no bytes and length
// 0. The truncated case keeps the 8-byte signature, the 25-byte IHDR chunk and 12 bytes of what
// follows.
TEST(LoadMask, AcceptsEightBitTruecolourAndGreyAlphaOnly) {
  const std::vector<uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};  // 3 x 1
  struct Case {
    const char* name;
    std::string png;
    std::vector<uint8_t> want;
  } cases[] = {
      {"RGBA", test::EncodePngRGBA(3, 1, rgba, 6), rgba},
      {"RGB: alpha 255", test::EncodePngRGBA(3, 1, rgba, 2),
       {10, 20, 30, 255, 50, 60, 70, 255, 90, 100, 110, 255}},
      {"grey + alpha", test::EncodePngRGBA(3, 1, rgba, 4),
       {10, 10, 10, 40, 50, 50, 50, 80, 90, 90, 90, 120}},
      {"grey", test::EncodePngRGBA(3, 1, rgba, 0), {}},
      {"palette", EncodeRaw(3, 1, 3, 8, {1, 0, 1}), {}},
      {"16-bit RGBA", EncodeRaw(1, 1, 6, 16, {1, 2, 3, 4, 5, 6, 7, 8}), {}},
      {"not an image", "GIF89a this is not a PNG at all", {}},
      {"truncated", test::EncodePngRGBA(3, 1, rgba, 6).substr(0, 45), {}},
      {"empty file", "", {}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // An encoder failure would give an empty string, which the loader rejects too, so a rejection
    // case could pass for the wrong reason. Only names starting with n or e may have empty data.
    ASSERT_TRUE(c.name[0] == 'n' || c.name[0] == 'e' || !c.png.empty()) << c.name;
    const fs::path file = dir / "mask.png";
    test::WriteFile(file, c.png);
    auto [pix, len] = LoadMaskFile(file.string());
    EXPECT_EQ(pix, c.want) << c.name;
    EXPECT_EQ(len, int32_t(c.want.size())) << c.name;
  }
  auto [pix, len] = LoadMaskFile((dir / "absent.png").string());
  EXPECT_TRUE(pix.empty());
  EXPECT_EQ(len, 0);
  auto [pix2, len2] = LoadMaskFile(dir.path().string());  // a directory
  EXPECT_EQ(len2, 0);
}

TEST(LoadMask, ReadsTheFixedPathBelowTheWorkingDirectory) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  // The miss must not be remembered: the same call has to find the file once it is written below.
  EXPECT_EQ(LoadMask().second, 0);
  fs::create_directories("public/plates");
  test::WriteFile("public/plates/mask.png", test::EncodePngRGBA(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 6));
  auto [pix, len] = LoadMask();
  EXPECT_EQ(len, 8);
  EXPECT_EQ(pix, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Each colour byte becomes image * mask / 255, rounded down: 200 * 128 / 255 gives 100 and 77 *
// 128 / 255 gives 38. Alpha stays 255 whatever the mask holds there. The usable length is the
// smallest of maskLen, the mask's bytes and the image's bytes, cut to whole pixels, so a length of
// 7 alters only the first pixel.
TEST(MaskOffset, ScalesByteByByteOverTheShorterLength) {
  const std::vector<uint8_t> image = {255, 1, 128, 255, 200, 100, 0, 255, 77, 77, 77, 255};
  struct Case {
    const char* name;
    int32_t maskLen;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> want;
  } cases[] = {
      {"all 128 halves, rounding down", 12, std::vector<uint8_t>(12, 128),
       {128, 0, 64, 255, 100, 50, 0, 255, 38, 38, 38, 255}},
      {"all 255 changes nothing", 12, std::vector<uint8_t>(12, 255), image},
      {"empty mask changes nothing", 0, {}, image},
      {"shorter mask leaves the rest", 4, std::vector<uint8_t>(4, 0),
       {0, 0, 0, 255, 200, 100, 0, 255, 77, 77, 77, 255}},
      {"length not a multiple of 4", 7, std::vector<uint8_t>(7, 0),
       {0, 0, 0, 255, 200, 100, 0, 255, 77, 77, 77, 255}},
      {"longer mask: extra bytes unused", 20, std::vector<uint8_t>(20, 0),
       {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"maskLen beyond the bytes held", 12, std::vector<uint8_t>(4, 0),
       {0, 0, 0, 255, 200, 100, 0, 255, 77, 77, 77, 255}},
      {"negative maskLen", -4, std::vector<uint8_t>(12, 0), image},
      {"offsets, not pixels, pair up", 12, {255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255, 0},
       {255, 1, 128, 255, 0, 100, 0, 255, 77, 0, 77, 255}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> pix = image;
    MaskOffset(c.maskLen, pix, c.mask);
    EXPECT_EQ(pix, c.want) << c.name;
  }
}

// A layer rendered in a directory with a mask of all 128: white becomes 128.
TEST(MaskOffset, AppliedByRenderAfterLoadMask) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  fs::create_directories("public/plates");
  test::WriteFile("public/plates/mask.png",
                  test::EncodePngRGBA(8, 4, std::vector<uint8_t>(8 * 4 * 4, 128), 2));
  auto [mask, len] = LoadMask();
  // This 128 is a byte count, 8 * 4 pixels of 4 bytes, and only happens to equal the mask's grey
  // level.
  ASSERT_EQ(len, 128);
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  // The square covers the left half of the 8 x 4 layer, so (1, 1) shows masked white and (6, 1)
  // the untouched background.
  for (auto [x, y] : std::vector<std::pair<float, float>>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}) d.AddPoint(x, y);
  d.CloseArea(true);
  d.Render(1, "1.png",
           {.width = 8, .height = 4, .mask = MaskRuns::Build(std::span<const uint8_t>(mask).first(size_t(len)), 8, 4),
            .dimAmount = 255});
  test::Image img;
  ASSERT_TRUE(test::DecodePng(test::ReadFile("1.png"), &img));
  EXPECT_EQ(img.at(1, 1, 0), 128);
  EXPECT_EQ(img.at(1, 1, 3), 255);
  EXPECT_EQ(img.at(6, 1, 0), 0);
}

// Four bytes per pixel, row after row. Coordinates are not checked, so they must lie inside the
// frame; the channel defaults to red.
struct Frame {
  int32_t w, h;
  std::vector<uint8_t> pix;
  uint8_t at(int x, int y, int c = 0) const { return pix[(size_t(y) * w + x) * 4 + c]; }
};
Frame White(int32_t w, int32_t h) { return {w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)}; }

TEST(Dimming, HomogeneousWithoutWall) {
  Frame f = White(6, 4);
  // After the size come the layer, the wall width, the number of layers to skip, the pattern (2
  // dims evenly, 1 as a checkerboard), the amount and the solid colour. The candidates are pixel
  // indices 7 to 22 of 0 to 23, that is (1, 1) to (4, 3).
  Dimming(6, 4, 1, 0, 0, 2, 127, 255, 255, 255, f.pix);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(f.at(x, 0), 255) << "row 0 is never a candidate";
  EXPECT_EQ(f.at(0, 1), 255);  // first candidate is pixel width + 1
  EXPECT_EQ(f.at(1, 1), 127);
  EXPECT_EQ(f.at(4, 3), 127);
  EXPECT_EQ(f.at(5, 3), 255);  // the very last pixel is not a candidate
  EXPECT_EQ(f.at(2, 2, 3), 255) << "alpha untouched";

  Frame same = White(6, 4);
  Dimming(6, 4, 1, 0, 0, 2, 255, 255, 255, 255, same.pix);
  EXPECT_EQ(same.pix, White(6, 4).pix) << "an amount of 255 keeps everything";
}

TEST(Dimming, WallKeepsABandAlongEdges) {
  EXPECT_EQ(DimmingThreshold(255, 127), 189);
  EXPECT_EQ(DimmingThreshold(0, 127), 255) << "black colour wraps";
  // A white square from (2,2) to (17,17) in a 20 x 20 black frame.
  Frame f{20, 20, std::vector<uint8_t>(20 * 20 * 4, 0)};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      uint8_t* p = &f.pix[(size_t(y) * 20 + x) * 4];
      const uint8_t v = x >= 2 && x < 18 && y >= 2 && y < 18 ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  // This is the red byte of pixel (10, 10). Red is the key channel for white, so 188 against a
  // threshold of 189 makes this pixel a wall although its green and blue are 255.
  f.pix[(10 * 20 + 10) * 4] = 188;  // one pixel just below the threshold in red
  // With a wall of 3, a pixel at column 14 reaches column 17, still white, and is dimmed, while
  // column 15 reaches the black column 18 and is kept. Walls must be judged on the values from
  // before dimming: 127 is itself below 189, so an already dimmed neighbour could otherwise count
  // as a wall.
  Dimming(20, 20, 1, 3, 0, 2, 127, 255, 255, 255, f.pix);
  EXPECT_EQ(f.at(4, 10), 255);   // 3 columns from the black edge
  EXPECT_EQ(f.at(5, 5), 127);    // 4 rows and columns inside
  EXPECT_EQ(f.at(14, 14), 127);
  EXPECT_EQ(f.at(15, 14), 255);
  EXPECT_EQ(f.at(13, 10), 255);  // within 3 of the dark speck
  EXPECT_EQ(f.at(14, 10), 127);
}

TEST(Dimming, CheckerboardAlternatesPerLayer) {
  // The loops below skip (0, 1), which comes before the first candidate, and the last row, which
  // holds the excluded final pixel. On layer 1, (1, 2) sums to 4 and goes to 0, while (1, 1) sums
  // to 3 and stays 255.
  for (int32_t layer : {1, 2}) {
    Frame f = White(8, 4);
    Dimming(8, 4, layer, 0, 0, 1, 0, 255, 255, 255, f.pix);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(x, 0), 255);
    // Dimmed exactly where column + row + layer is even (even width).
    for (int y = 1; y < 3; ++y)
      for (int x = (y == 1 ? 1 : 0); x < 8; ++x)
        EXPECT_EQ(f.at(x, y), (x + y + layer) % 2 == 0 ? 0 : 255) << layer << ":" << x << "," << y;
  }
  // Odd width: stripes of column + layer even.
  Frame f = White(5, 4);
  // Both patterns fit one parity, pixel index + row + layer. With an even width the index has the
  // parity of the column; with an odd width it has that of column + row, so the row cancels out
  // and stripes remain.
  Dimming(5, 4, 1, 0, 0, 1, 0, 255, 255, 255, f.pix);
  EXPECT_EQ(f.at(1, 2), 0);
  EXPECT_EQ(f.at(2, 2), 255);
  EXPECT_EQ(f.at(1, 1), 0);
}

TEST(Dimming, SkipsLayersUpToDimSkipAndUsesTheKeyChannel) {
  // With a skip of 3, layers 1 to 3 stay white and layer 4 is the first to be dimmed.
  for (int32_t layer = 1; layer <= 4; ++layer) {
    Frame f = White(6, 4);
    Dimming(6, 4, layer, 0, 3, 2, 0, 255, 255, 255, f.pix);
    EXPECT_EQ(f.at(2, 2), layer <= 3 ? 255 : 0) << layer;
  }
  // The key is the index of the largest channel, and a tie goes to the earlier one, so equal red
  // and green give 0.
  EXPECT_EQ(DimmingColorKey(0, 255, 0), 1);
  EXPECT_EQ(DimmingColorKey(255, 255, 0), 0);
  EXPECT_EQ(DimmingColorKey(10, 20, 30), 2);
  EXPECT_EQ(DimmingColorKey(30, 30, 30), 0);
  // Green solid on a frame whose red is dark everywhere: edges come from green only.
  Frame g = White(10, 10);
  // If red were consulted, every pixel would count as a wall and (4, 4) would keep its 255.
  for (size_t i = 0; i < g.pix.size(); i += 4) g.pix[i] = 0;
  Dimming(10, 10, 1, 1, 0, 2, 0, 0, 255, 0, g.pix);
  EXPECT_EQ(g.at(4, 4, 1), 0);
  // Black solid colour: the threshold wraps to 255, so every pixel below 255
  // is a wall pixel and nothing is dimmed.
  Frame k = White(10, 10);
  for (auto& v : k.pix) v = 200;
  const std::vector<uint8_t> before = k.pix;
  // The amount is 0, so a single dimmed pixel would turn from 200 to 0 and show in the comparison.
  Dimming(10, 10, 1, 1, 0, 2, 0, 0, 0, 0, k.pix);
  EXPECT_EQ(k.pix, before);
}

TEST(Dimming, NegativeWallCountsAsZeroAndShortBuffersAreLeftAlone) {
  Frame a = White(6, 5), b = White(6, 5);
  Dimming(6, 5, 1, -4, 0, 2, 100, 255, 255, 255, a.pix);
  Dimming(6, 5, 1, 0, 0, 2, 100, 255, 255, 255, b.pix);
  EXPECT_EQ(a.pix, b.pix);
  Frame c = White(6, 5);
  // The frame holds 6 * 5 * 4 = 120 bytes but 144 are claimed; the call must leave the buffer as
  // it is rather than dim the rows that exist.
  Dimming(6, 6, 1, 0, 0, 2, 100, 255, 255, 255, c.pix);  // claims one row more than held
  EXPECT_EQ(c.pix, White(6, 5).pix);
  // Twice this wall width plus one does not fit in int32_t, so the window's size cannot be worked
  // out in 32 bits.
  Dimming(6, 5, 1, 1 << 30, 0, 2, 100, 255, 255, 255, c.pix);  // window wider than the image
  EXPECT_EQ(c.pix, White(6, 5).pix);
}

}  // namespace
}  // namespace plyframe
