// The PNG file around an encoder's data: written whole or reported.
#include "png/png_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "png/pixel_word.h"
#include "png/run_png_encoder.h"
#include "support/support.h"

namespace plyframe {
namespace {

// A 64 x 32 picture of bands, one row of noise-like pixels.
bool EncodeBands(PngSink& sink, std::string* err) {
  RunPngEncoder enc;
  if (!enc.Begin(sink, 64, 32, err)) return false;
  std::vector<uint32_t> row(64);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x)
      row[x] = y == 7 ? PixelWord(uint8_t(x * 37), uint8_t(x * 11), 5, 255) : PixelWord(x < 20 ? 0 : 255, uint8_t(y), 9, 255);
    enc.BeginRow();
    enc.PixelsAsRuns(row.data(), row.size());
  }
  return enc.Finish(err);
}

TEST(PngWriter, WritePngFileWritesTheFileOrReportsWhy) {
  test::TempDir dir;
  std::string err;
  const std::string file = (dir / "a.png").string();
  test::WriteFile(file, std::string(100000, 'x'));  // truncated first
  ASSERT_TRUE(WritePngFile(file, EncodeBands, &err)) << err;
  test::Image img;
  ASSERT_TRUE(test::DecodePng(test::ReadFile(file), &img, &err)) << err;
  ASSERT_EQ(img.width, 64u);
  ASSERT_EQ(img.height, 32u);
  EXPECT_EQ(img.at(3, 7, 0), uint8_t(3 * 37));
  EXPECT_EQ(img.at(30, 12, 0), 255);
  EXPECT_EQ(img.at(30, 12, 1), 12);
  EXPECT_EQ(img.at(19, 12, 0), 0);

  EXPECT_FALSE(WritePngFile((dir / "missing" / "a.png").string(), EncodeBands, &err));
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
  EXPECT_EQ(errno, ENOENT);

  // An encoder that fails leaves its reason; the file is the caller's to remove.
  const std::string failed = (dir / "f.png").string();
  EXPECT_FALSE(WritePngFile(failed, [](PngSink&, std::string* e) { *e = "no pixels"; return false; }, &err));
  EXPECT_EQ(err, "no pixels");
  EXPECT_TRUE(std::filesystem::exists(failed));
}

}  // namespace
}  // namespace plyframe
