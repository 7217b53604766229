// SLC files through the plyframe binary: the archive's layer images, pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "slc/slc_fixture.h"
#include "support/support.h"

namespace plyframe::test {
namespace {

Converted Convert(const TempDir& dir, const std::string& bytes, std::vector<std::string> args = {}) {
  return ConvertBytes(dir, "part.slc", bytes, std::move(args));
}

// A 10 x 10 mm square with a 3 x 3 mm hole near its top-left corner (Y up in
// the file), on layers 1 and 2; layer 3 is the square alone.
std::string SquareWithHole() {
  std::string s = SlcHeader();
  PutLayer(s, 0.1f, {{SquareCCW(0, 0, 10, 10)}, {SquareCW(2, 5, 5, 8)}});
  PutLayer(s, 0.2f, {{SquareCW(2, 5, 5, 8)}, {SquareCCW(0, 0, 10, 10)}});  // order does not matter
  PutLayer(s, 0.3f, {{SquareCCW(0, 0, 10, 10)}});
  PutEnd(s);
  return s;
}

TEST(SlcEndToEnd, SquareWithHoleAtOneMillimetrePerPixel) {
  TempDir dir;
  Converted c = Convert(dir, SquareWithHole(), {"-r", "1000", "-w", "40", "-e", "30"});
  EXPECT_EQ(c.run.status, 0);
  ASSERT_TRUE(c.zipOk);
  ASSERT_EQ(c.entries.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / "frames"));

  // Centred in 40 x 30: the square covers columns 15-24 and rows 10-19; file
  // y grows upward, so the hole at x 2-5, y 5-8 is columns 17-19, rows 12-14.
  for (int layer = 1; layer <= 3; ++layer) {
    SCOPED_TRACE(layer);
    const ZipEntry* e = FindEntry(c.entries, std::to_string(layer) + ".png");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, 8);
    Image img;
    ASSERT_TRUE(DecodePng(e->bytes, &img));
    ASSERT_EQ(img.width, 40u);
    ASSERT_EQ(img.height, 30u);
    int wrong = 0;
    for (uint32_t y = 0; y < 30; ++y)
      for (uint32_t x = 0; x < 40; ++x) {
        const bool square = x >= 15 && x < 25 && y >= 10 && y < 20;
        const bool hole = layer < 3 && x >= 17 && x < 20 && y >= 12 && y < 15;
        const uint8_t want = square && !hole ? 255 : 0;
        for (int ch = 0; ch < 3; ++ch) wrong += img.at(x, y, ch) != want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SlcEndToEnd, BadFilesEndWithAnErrorAndAnArchiveOfTheCompleteLayers) {
  const std::string good = SquareWithHole();
  std::mt19937 rng(12345);
  std::string noise(20000, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  std::string hugeCounts = SlcHeader();
  PutLayer(hugeCounts, 0.1f, {{SquareCCW(0, 0, 10, 10)}});
  PutF32(hugeCounts, 0.2f);
  PutU32(hugeCounts, 0xFFFFFFF0u);
  PutU32(hugeCounts, 1000000);
  PutU32(hugeCounts, 0xFFFFFFFFu);

  struct Case {
    const char* name;
    std::string bytes;
    int layers;  // -1: any
    const char* error;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0, "SLC file is truncated"},
      {"header only", SlcHeader(), 0, "SLC file is truncated"},
      {"cut in layer 3", good.substr(0, good.size() - 20), 2, "SLC file is truncated"},
      {"no terminator", good.substr(0, good.size() - 8), 3, "SLC file is truncated"},
      {"huge counts", hugeCounts, 1, "SLC file is truncated"},
      {"noise", noise, -1, "\"level\":\"Error\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    Converted c = Convert(dir, k.bytes, {"-r", "1000", "-w", "40", "-e", "30"});
    EXPECT_EQ(c.run.status, 0);
    EXPECT_NE(c.run.stderr_.find(k.error), std::string::npos) << c.run.stderr_;
    ASSERT_TRUE(c.zipOk);
    if (k.layers >= 0) {
      EXPECT_EQ(c.entries.size(), size_t(k.layers));
    }
    for (const auto& e : c.entries) {
      Image img;
      EXPECT_TRUE(DecodePng(e.bytes, &img)) << e.name;
      EXPECT_EQ(e.name.find(".tmp"), std::string::npos);
    }
  }
}

TEST(SlcEndToEnd, ExampleConvertsWithDefaults) {
  TempDir dir;
  const auto example = SourceDir() / "examples" / "square_hole.slc";
  ASSERT_TRUE(std::filesystem::exists(example));
  RunResult run = RunPlyframe(dir.path(), {"-f", example.string()});
  EXPECT_EQ(run.status, 0);
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(dir / "frames.zip", &entries));
  ASSERT_EQ(entries.size(), 5u);
  // A 20 mm square with an 8 mm hole at 0.1 mm per pixel: 40000 - 6400 pixels.
  for (const auto& e : entries) {
    Image img;
    ASSERT_TRUE(DecodePng(e.bytes, &img));
    EXPECT_EQ(img.width, 1920u);
    EXPECT_EQ(img.height, 1080u);
    long lit = 0;
    for (size_t i = 0; i < img.rgba.size(); i += 4) lit += img.rgba[i];
    EXPECT_NEAR(lit / 255.0, 33600, 1) << e.name;
  }
}

}  // namespace
}  // namespace plyframe::test
