// Mask loading and application, and pixel dimming (against the per-pixel
// window rule, applied literally, on random images).
#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "plyframe/geometry.h"
#include "render/layer_drawer.h"
#include "render/render.h"
#include "raster/mask.h"
#include "support/support.h"

namespace plyframe {
namespace {

namespace fs = std::filesystem;

// PNG of any colour type and depth from raw sample bytes (libspng).
std::string EncodeRaw(uint32_t w, uint32_t h, uint8_t colorType, uint8_t depth,
                      const std::vector<uint8_t>& samples) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = depth;
  ihdr.color_type = colorType;
  spng_set_ihdr(ctx, &ihdr);
  if (colorType == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = 2;
    plte.entries[1] = {200, 100, 50, 0};
    spng_set_plte(ctx, &plte);
  }
  std::vector<uint8_t> data = samples;
  std::string out;
  if (spng_encode_image(ctx, data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    size_t len = 0;
    int e = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &e);
    if (buf) {
      out.assign(static_cast<const char*>(buf), len);
      free(buf);
    }
  }
  spng_ctx_free(ctx);
  return out;
}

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
  EXPECT_EQ(LoadMask().second, 0);
  fs::create_directories("public/plates");
  test::WriteFile("public/plates/mask.png", test::EncodePngRGBA(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 6));
  auto [pix, len] = LoadMask();
  EXPECT_EQ(len, 8);
  EXPECT_EQ(pix, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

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
  ASSERT_EQ(len, 128);
  LayerDrawer d = NewLayerDrawer(255, 255, 255, 0.1);
  for (auto [x, y] : std::vector<std::pair<float, float>>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}) d.AddPoint(x, y);
  d.CloseArea(true);
  d.Render(1, "1.png",
           {.width = 8, .height = 4, .mask = std::span<const uint8_t>(mask).first(size_t(len)), .dimAmount = 255});
  test::Image img;
  ASSERT_TRUE(test::DecodePng(test::ReadFile("1.png"), &img));
  EXPECT_EQ(img.at(1, 1, 0), 128);
  EXPECT_EQ(img.at(1, 1, 3), 255);
  EXPECT_EQ(img.at(6, 1, 0), 0);
}

// Dimming exactly as the rule reads: collect the candidates with the window
// test on the untouched image, then scale them.
void ReferenceDimming(int32_t width, int32_t height, int32_t layer, int32_t wall, uint32_t skip,
                      uint8_t type, uint8_t amount, uint8_t r, uint8_t g, uint8_t b,
                      std::vector<uint8_t>& pix) {
  if (type == 0 || layer <= int32_t(skip)) return;
  if (wall < 0) wall = 0;
  const int key = DimmingColorKey(r, g, b);
  const uint8_t thr = DimmingThreshold(key == 0 ? r : key == 1 ? g : b, amount);
  std::vector<int64_t> pos;
  for (int64_t p = int64_t(wall + 1) * (width + 1);
       p < int64_t(width) * height - int64_t(wall) * (width + 2) - 1; ++p)
    if (wall <= 0 || !wallCheck(4 * p, wall, width, key, thr, pix)) pos.push_back(p);
  const float t = amount / 255.0f;
  for (int64_t p : pos) {
    float f = t;
    if (type == 1) {
      const bool even = p % 2 == 0;
      const bool differ = (p / width) % 2 != layer % 2;
      f = differ ? (even ? 1 : t) : (even ? t : 1);
    }
    for (int c = 0; c < 3; ++c) pix[p * 4 + c] = uint8_t(pix[p * 4 + c] * f);
  }
}

// White blobs on black, some grey pixels, the odd dark speck.
std::vector<uint8_t> RandomLayer(int32_t w, int32_t h, std::mt19937& rng, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pix(size_t(w) * h * 4, 0);
  const int cx = rng() % w, cy = rng() % h, rad = 2 + rng() % 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pix[(size_t(y) * w + x) * 4];
      p[3] = 255;
      const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad || (x + 2 * y) % 11 < 6;
      if (in && rng() % 23) {
        p[0] = r, p[1] = g, p[2] = b;
      } else if (rng() % 5 == 0) {
        p[0] = p[1] = p[2] = uint8_t(rng());
      }
    }
  return pix;
}

TEST(Dimming, MatchesTheWindowRuleOnRandomLayers) {
  std::mt19937 rng(77);
  const uint8_t colours[][3] = {{255, 255, 255}, {0, 255, 0}, {0, 0, 200}, {255, 255, 0}, {0, 0, 0}};
  for (int round = 0; round < 300; ++round) {
    const int32_t w = 1 + rng() % 40, h = 1 + rng() % 36;
    const int32_t wall = int32_t(rng() % 10) - 1;
    const uint8_t type = rng() % 3, amount = uint8_t(rng());
    const int32_t layer = int32_t(rng() % 5) - 1;
    const uint32_t skip = rng() % 3 == 0 ? rng() % 3 : 0;
    const auto* c = colours[rng() % 5];
    std::vector<uint8_t> a = RandomLayer(w, h, rng, c[0], c[1], c[2]), b = a;
    Dimming(w, h, layer, wall, skip, type, amount, c[0], c[1], c[2], a);
    ReferenceDimming(w, h, layer, wall, skip, type, amount, c[0], c[1], c[2], b);
    ASSERT_EQ(a, b) << "round " << round << " " << w << "x" << h << " wall " << wall << " type "
                    << int(type) << " layer " << layer;
  }
}

struct Frame {
  int32_t w, h;
  std::vector<uint8_t> pix;
  uint8_t at(int x, int y, int c = 0) const { return pix[(size_t(y) * w + x) * 4 + c]; }
};
Frame White(int32_t w, int32_t h) { return {w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)}; }

TEST(Dimming, HomogeneousWithoutWall) {
  Frame f = White(6, 4);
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
  f.pix[(10 * 20 + 10) * 4] = 188;  // one pixel just below the threshold in red
  Dimming(20, 20, 1, 3, 0, 2, 127, 255, 255, 255, f.pix);
  EXPECT_EQ(f.at(4, 10), 255);   // 3 columns from the black edge
  EXPECT_EQ(f.at(5, 5), 127);    // 4 rows and columns inside
  EXPECT_EQ(f.at(14, 14), 127);
  EXPECT_EQ(f.at(15, 14), 255);
  EXPECT_EQ(f.at(13, 10), 255);  // within 3 of the dark speck
  EXPECT_EQ(f.at(14, 10), 127);
}

TEST(Dimming, CheckerboardAlternatesPerLayer) {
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
  Dimming(5, 4, 1, 0, 0, 1, 0, 255, 255, 255, f.pix);
  EXPECT_EQ(f.at(1, 2), 0);
  EXPECT_EQ(f.at(2, 2), 255);
  EXPECT_EQ(f.at(1, 1), 0);
}

TEST(Dimming, SkipsLayersUpToDimSkipAndUsesTheKeyChannel) {
  for (int32_t layer = 1; layer <= 4; ++layer) {
    Frame f = White(6, 4);
    Dimming(6, 4, layer, 0, 3, 2, 0, 255, 255, 255, f.pix);
    EXPECT_EQ(f.at(2, 2), layer <= 3 ? 255 : 0) << layer;
  }
  EXPECT_EQ(DimmingColorKey(0, 255, 0), 1);
  EXPECT_EQ(DimmingColorKey(255, 255, 0), 0);
  EXPECT_EQ(DimmingColorKey(10, 20, 30), 2);
  EXPECT_EQ(DimmingColorKey(30, 30, 30), 0);
  // Green solid on a frame whose red is dark everywhere: edges come from green only.
  Frame g = White(10, 10);
  for (size_t i = 0; i < g.pix.size(); i += 4) g.pix[i] = 0;
  Dimming(10, 10, 1, 1, 0, 2, 0, 0, 255, 0, g.pix);
  EXPECT_EQ(g.at(4, 4, 1), 0);
  // Black solid colour: the threshold wraps to 255, so every pixel below 255
  // is a wall pixel and nothing is dimmed.
  Frame k = White(10, 10);
  for (auto& v : k.pix) v = 200;
  const std::vector<uint8_t> before = k.pix;
  Dimming(10, 10, 1, 1, 0, 2, 0, 0, 0, 0, k.pix);
  EXPECT_EQ(k.pix, before);
}

TEST(Dimming, NegativeWallCountsAsZeroAndShortBuffersAreLeftAlone) {
  Frame a = White(6, 5), b = White(6, 5);
  Dimming(6, 5, 1, -4, 0, 2, 100, 255, 255, 255, a.pix);
  Dimming(6, 5, 1, 0, 0, 2, 100, 255, 255, 255, b.pix);
  EXPECT_EQ(a.pix, b.pix);
  Frame c = White(6, 5);
  Dimming(6, 6, 1, 0, 0, 2, 100, 255, 255, 255, c.pix);  // claims one row more than held
  EXPECT_EQ(c.pix, White(6, 5).pix);
  Dimming(6, 5, 1, 1 << 30, 0, 2, 100, 255, 255, 255, c.pix);  // window wider than the image
  EXPECT_EQ(c.pix, White(6, 5).pix);
}

}  // namespace
}  // namespace plyframe
