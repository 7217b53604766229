// Edge levels (gamma, faint pixels) applied to run rows against a direct
// per-pixel computation, and greyscale PNGs against the truecolour ones.
#include "raster/level_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "png/pixel_word.h"
#include "png/png_writer.h"
#include "raster/rasterizer.h"
#include "raster/run_rows.h"
#include "support/support.h"

namespace plyframe {
namespace {

struct StringSink : PngSink {
  std::string bytes;
  bool Write(const uint8_t* d, size_t n, std::string*) override {
    bytes.append(reinterpret_cast<const char*>(d), n);
    return true;
  }
};

// A layer of random stars, solids and holes, with anti-aliased edges.
void RandomLayer(std::mt19937& rng, RunRows& runs, uint8_t r, uint8_t g, uint8_t b) {
  const int32_t W = runs.Width(), H = runs.Height();
  std::uniform_real_distribution<float> X(0, float(W)), Y(0, float(H)), R(1, float(W) / 3);
  Rasterizer raster;
  for (int k = 0; k < 8; ++k) {
    std::vector<Point> pts;
    const float cx = X(rng), cy = Y(rng), rad = R(rng);
    const int n = 3 + int(rng() % 20);
    for (int i = 0; i < n; ++i) {
      const float rr = rad * (0.5f + 0.5f * float(rng() % 100) / 100.0f);
      pts.push_back({cx + rr * std::cos(6.2831853f * float(i) / float(n)), cy + rr * std::sin(6.2831853f * float(i) / float(n))});
    }
    if (k % 3 == 2) {
      runs.FillPolygon(raster, pts, 0, 0, 0);
    } else {
      runs.FillPolygon(raster, pts, r, g, b);
    }
  }
}

TEST(LevelTable, RunsTakeThePerPixelLevels) {
  const struct {
    double gamma;
    int32_t minGrey;
  } settings[] = {{0, 0}, {0.45, 0}, {2.2, 0}, {1, 64}, {0.7, 30}, {0, 200}, {1, 255}};
  const uint8_t colours[][3] = {{255, 255, 255}, {200, 120, 40}};
  std::mt19937 rng(26);
  for (int trial = 0; trial < 6; ++trial) {
    for (const auto& col : colours) {
      RunRows before;
      before.Reset(61, 47, PixelWord(0, 0, 0, 255));
      RandomLayer(rng, before, col[0], col[1], col[2]);
      for (const auto& s : settings) {
        RunRows after = before;
        const LevelTable table(col[0], col[1], col[2], s.gamma, s.minGrey);
        after.MapLevels(table);
        int bad = 0;
        for (int32_t y = 0; y < before.Height(); ++y)
          for (int32_t x = 0; x < before.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
              const uint8_t v = Channel(before.PixelAt(y, x), c), full = col[c];
              // Directly: coverage, faint pixels dropped, then the power.
              const double cov = double(std::min(v, full)) / full;
              int want = 255 * cov < s.minGrey ? 0 : v;
              if (want > 0 && s.gamma != 1)
                want = s.gamma == 0 ? (cov >= 0.5 ? full : 0) : int(std::lround(full * std::pow(cov, s.gamma)));
              if (Channel(after.PixelAt(y, x), c) != want) ++bad;
            }
        EXPECT_EQ(bad, 0) << "gamma " << s.gamma << " min grey " << s.minGrey << " colour " << int(col[0]);
      }
    }
  }
}

// Gamma 0 is a threshold at one half: level 128 of 255 is lit, 127 is not;
// gamma 1 and no minimum change nothing.
TEST(LevelTable, ThresholdAndIdentity) {
  const LevelTable half(255, 255, 255, 0, 0), same(255, 255, 255, 1, 0);
  EXPECT_EQ(half.level[0][128], 255);
  EXPECT_EQ(half.level[0][127], 0);
  EXPECT_EQ(half.level[0][0], 0);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(same.level[1][v], v);
}

// A greyscale PNG decodes to the red bytes of the truecolour one, dimmed and
// alternating runs included, and is smaller.
TEST(LevelTable, GreyPngHoldsTheSamePixels) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 5; ++trial) {
    RunRows runs;
    runs.Reset(97, 53, PixelWord(0, 0, 0, 255));
    RandomLayer(rng, runs, 255, 255, 255);
    RunDimming dim(trial % 2 ? 1 : 2, trial + 1, 140);
    const RunDimming* d = trial >= 2 ? &dim : nullptr;
    StringSink rgb, grey;
    std::string err;
    ASSERT_TRUE(runs.Encode(rgb, &err, d));
    ASSERT_TRUE(runs.Encode(grey, &err, d, nullptr, nullptr, true));
    test::Image a, b;
    ASSERT_TRUE(test::DecodePng(rgb.bytes, &a, &err)) << err;
    ASSERT_TRUE(test::DecodePng(grey.bytes, &b, &err)) << err;
    EXPECT_EQ(uint8_t(grey.bytes[25]), 0) << "colour type";
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    EXPECT_EQ(a.rgba, b.rgba) << "trial " << trial;
    EXPECT_LT(grey.bytes.size(), rgb.bytes.size());
  }
}

}  // namespace
}  // namespace plyframe
