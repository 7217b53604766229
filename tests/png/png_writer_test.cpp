// Every encoded frame is decoded again with libspng and compared pixel by pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "png/image.h"
#include "png/png_writer.h"
#include "support/support.h"

namespace plyframe {
namespace {

struct StringSink : PngSink {
  std::string bytes;
  size_t failAfter = SIZE_MAX;  // bytes accepted before the sink fails
  bool Write(const uint8_t* data, size_t len, std::string* err) override {
    if (bytes.size() + len > failAfter) {
      *err = "sink full";
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(data), len);
    return true;
  }
};

// Opaque image content: mostly black with solid runs, or pure noise.
RGBAImage MakeImage(int32_t w, int32_t h, bool noise, uint32_t seed) {
  RGBAImage img;
  EXPECT_TRUE(img.Allocate(w, h));
  std::mt19937 rng(seed);
  uint8_t* p = img.Bytes();
  for (size_t i = 0; i < img.PixelCount(); ++i) {
    const bool lit = noise || (i / 7 + i / size_t(w)) % 5 == 0;
    p[i * 4 + 0] = lit ? uint8_t(rng()) : 0;
    p[i * 4 + 1] = lit ? uint8_t(rng()) : 0;
    p[i * 4 + 2] = lit ? uint8_t(rng()) : 0;
    p[i * 4 + 3] = 255;
  }
  return img;
}

void ExpectDecodesTo(const std::string& png, const RGBAImage& img) {
  test::Image out;
  std::string err;
  ASSERT_TRUE(test::DecodePng(png, &out, &err)) << err;
  ASSERT_EQ(out.width, uint32_t(img.Width));
  ASSERT_EQ(out.height, uint32_t(img.Height));
  ASSERT_EQ(out.rgba.size(), img.PixelCount() * 4);
  if (std::memcmp(out.rgba.data(), img.Bytes(), out.rgba.size()) == 0) return;
  for (size_t i = 0; i < out.rgba.size(); ++i) ASSERT_EQ(out.rgba[i], img.Bytes()[i]) << "byte " << i;
}

TEST(PngWriter, RoundTripsExactPixelsAtEveryLevel) {
  struct Case {
    int32_t w, h;
    bool noise;
  } cases[] = {{1, 1, true}, {3, 2, false}, {1, 700, true}, {777, 3, true},
               {640, 480, false}, {1920, 1080, false}, {1200, 900, true},
               {70001, 3, true}};  // rows wider than one batch of input
  for (int level = 0; level <= 3; ++level)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " level " + std::to_string(level));
      RGBAImage img = MakeImage(c.w, c.h, c.noise, c.w * 31 + c.h);
      StringSink sink;
      std::string err;
      ASSERT_TRUE(EncodePng(img, sink, &err, level)) << err;
      // Truecolour, 8 bits, no interlace.
      ASSERT_GT(sink.bytes.size(), 33u);
      EXPECT_EQ(sink.bytes.substr(12, 4), "IHDR");
      EXPECT_EQ(uint8_t(sink.bytes[24]), 8);
      EXPECT_EQ(uint8_t(sink.bytes[25]), 2);
      EXPECT_EQ(uint8_t(sink.bytes[28]), 0);
      ExpectDecodesTo(sink.bytes, img);
    }
}

// Rows never written hold the background logically; they encode as such.
TEST(PngWriter, EncodesPendingRowsAsBackground) {
  for (int32_t w : {5, 1920, 70001}) {
    RGBAImage img = MakeImage(w, 7, true, 3);
    img.FillLazily(RGBAImage::Pack(0, 0, 0, 255));
    for (int32_t r : {1, 4, 5}) {
      uint32_t* row = img.TouchRow(r);
      for (int32_t c = 0; c < w; c += 3) row[c] = RGBAImage::Pack(uint8_t(r), uint8_t(c), 9, 255);
    }
    StringSink sink;
    std::string err;
    ASSERT_TRUE(EncodePng(img, sink, &err)) << err;
    img.Materialize();
    ExpectDecodesTo(sink.bytes, img);
  }
}

// Runs of black scanlines long enough (tens of kilobytes) bypass igzip as
// blocks of their own between igzip's blocks; shorter ones go through
// igzip.  Each row pattern below is a string: '.' a black row, 'L' a row
// with lit pixels somewhere (random spans, margins black), 'F' a fully lit
// row.  Every frame must decode (checksum included) to the same pixels at
// every igzip level, from materialised and from lazily cleared images.
TEST(PngWriter, BlackRowRunsRoundTripAroundIgzipBlocks) {
  struct Case {
    int32_t w;
    std::string rows;
  } cases[] = {
      {1920, std::string(1080, '.')},                                   // all black
      {1920, std::string(40, 'F')},                                     // no black row
      {1920, "L" + std::string(300, '.') + "L" + std::string(5, '.') + "LL" + std::string(11, '.') +
                 "L" + std::string(12, '.') + "F" + std::string(200, '.')},  // runs around the bypass size
      {1920, std::string(30, '.') + "LLLFLL" + std::string(30, '.')},    // starts and ends black
      {1921, std::string(20, '.') + "L.L" + std::string(25, '.') + "F"}, // odd width, ends lit
      {1, std::string(70000, '.') + "L" + std::string(3, '.') + "L"},    // one pixel per row
      {7, "L" + std::string(9999, '.')},
      // 86 pixels: 259 bytes a row, so runs of 259..262 rows leave 0, 1, 2
      // and 3 bytes after the last full 258-byte match
      {86, "L" + std::string(259, '.') + "L" + std::string(260, '.') + "L" + std::string(261, '.') + "L" +
               std::string(262, '.')},
      // rows of more than 65535 bytes: every black row is a long run alone
      {70001, "L.L..F...L"},
      {30000, "..L.L"},
  };
  std::mt19937 rng(77);
  for (int level = 0; level <= 3; ++level)
    for (const auto& c : cases) {
      const int32_t H = int32_t(c.rows.size());
      SCOPED_TRACE(std::to_string(c.w) + " wide, " + std::to_string(H) + " rows, level " + std::to_string(level));
      RGBAImage img;
      ASSERT_TRUE(img.Allocate(c.w, H));
      img.FillLazily(RGBAImage::Pack(0, 0, 0, 255));
      for (int32_t r = 0; r < H; ++r) {
        if (c.rows[size_t(r)] == '.') continue;
        int32_t lo = 0, hi = c.w;
        if (c.rows[size_t(r)] == 'L') {
          lo = int32_t(rng() % uint32_t(c.w));
          hi = lo + 1 + int32_t(rng() % uint32_t(c.w - lo));
        }
        uint32_t* row = img.TouchSpan(r, lo, hi);
        for (int32_t x = lo; x < hi; ++x)
          row[x] = RGBAImage::Pack(uint8_t(rng() | 1), uint8_t(rng()), uint8_t(rng()), 255);
      }
      StringSink lazy;
      std::string err;
      ASSERT_TRUE(EncodePng(img, lazy, &err, level)) << err;
      img.Materialize();
      ExpectDecodesTo(lazy.bytes, img);
      StringSink plain;
      ASSERT_TRUE(EncodePng(img, plain, &err, level)) << err;
      ExpectDecodesTo(plain.bytes, img);
    }
}

// An all-black 1080p frame is one bypass block: two bits per 258 bytes, about
// 6 KB (igzip alone makes about 7.5 KB of it).
TEST(PngWriter, AllBlackFrameIsSmall) {
  RGBAImage img;
  ASSERT_TRUE(img.Allocate(1920, 1080));
  img.FillLazily(RGBAImage::Pack(0, 0, 0, 255));
  StringSink sink;
  std::string err;
  ASSERT_TRUE(EncodePng(img, sink, &err)) << err;
  EXPECT_LT(sink.bytes.size(), 7000u);
  img.Materialize();
  ExpectDecodesTo(sink.bytes, img);
}

// Outside a row's written span the pixels are the background, whatever
// colour it is; a black pixel inside the span is still a pixel.
TEST(PngWriter, EncodesColumnsOutsideTheWrittenSpanAsBackground) {
  for (uint32_t background : {RGBAImage::Pack(0, 0, 0, 255), RGBAImage::Pack(9, 200, 0, 255)}) {
    RGBAImage img;
    ASSERT_TRUE(img.Allocate(301, 5));
    img.FillLazily(background);
    img.TouchSpan(1, 10, 20)[15] = RGBAImage::Pack(1, 2, 3, 255);
    img.TouchSpan(2, 0, 301)[300] = RGBAImage::Pack(0, 0, 0, 255);
    img.TouchSpan(3, 290, 400)[290] = RGBAImage::Pack(255, 255, 255, 255);
    img.TouchSpan(3, 5, 6)[5] = RGBAImage::Pack(4, 5, 6, 255);  // widens the span leftwards
    img.TouchSpan(4, 7, 7);                                     // empty: stays pending
    EXPECT_TRUE(img.RowPending(4));
    EXPECT_EQ(img.PixelAt(3, 100), background);
    StringSink sink;
    std::string err;
    ASSERT_TRUE(EncodePng(img, sink, &err)) << err;
    img.Materialize();
    ExpectDecodesTo(sink.bytes, img);
  }
}

// The bytes of a frame depend on its pixels alone, not on what the
// thread's reused encoder memory held before: a frame encoded on a fresh
// thread and again after other frames (noise, other widths) is the same file.
TEST(PngWriter, SameFrameGivesSameBytesWhateverCameBefore) {
  std::mt19937 rng(11);
  std::vector<RGBAImage> frames;
  for (int32_t w : {1920, 333, 4001}) {
    RGBAImage img;
    ASSERT_TRUE(img.Allocate(w, 120));
    img.FillLazily(RGBAImage::Pack(0, 0, 0, 255));
    for (int32_t r = 10; r < 110; ++r) {
      // Solid bands with a few edge pixels, like a layer.
      const int32_t lo = int32_t(rng() % uint32_t(w / 2)), hi = lo + 1 + int32_t(rng() % uint32_t(w / 2));
      uint32_t* row = img.TouchSpan(r, lo, hi);
      for (int32_t x = lo; x < hi; ++x) row[x] = RGBAImage::Pack(255, 255, 255, 255);
      row[lo] = RGBAImage::Pack(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255);
    }
    frames.push_back(std::move(img));
  }
  const RGBAImage noise = MakeImage(1500, 90, true, 3);
  for (int level = 0; level <= 3; ++level)
    for (const RGBAImage& img : frames) {
      SCOPED_TRACE(std::to_string(img.Width) + " wide, level " + std::to_string(level));
      std::string fresh, err;
      std::thread([&] {
        StringSink s;
        if (EncodePng(img, s, &err, level)) fresh = s.bytes;
      }).join();
      ASSERT_FALSE(fresh.empty()) << err;
      for (const RGBAImage* before : {&noise, static_cast<const RGBAImage*>(&frames[0]), static_cast<const RGBAImage*>(&frames[2])}) {
        StringSink dirty, again;
        ASSERT_TRUE(EncodePng(*before, dirty, &err, level)) << err;
        ASSERT_TRUE(EncodePng(img, again, &err, level)) << err;
        EXPECT_TRUE(again.bytes == fresh) << "after a " << before->Width << " wide frame";
      }
    }
}

TEST(PngWriter, ReportsSinkFailuresAndEmptyImages) {
  RGBAImage img = MakeImage(300, 300, true, 5);
  for (size_t limit : {size_t(0), size_t(40), size_t(100000)}) {
    StringSink sink;
    sink.failAfter = limit;
    std::string err;
    EXPECT_FALSE(EncodePng(img, sink, &err)) << limit;
    EXPECT_EQ(err, "sink full");
  }
  RGBAImage empty;
  StringSink sink;
  std::string err;
  EXPECT_FALSE(EncodePng(empty, sink, &err));
  EXPECT_FALSE(err.empty());
}

TEST(PngWriter, SaveToPngFileWritesTheFileOrReportsWhy) {
  test::TempDir dir;
  RGBAImage img = MakeImage(64, 32, false, 9);
  std::string err;
  const std::string file = (dir / "a.png").string();
  test::WriteFile(file, std::string(100000, 'x'));  // truncated first
  ASSERT_TRUE(SaveToPngFile(file, img, &err)) << err;
  ExpectDecodesTo(test::ReadFile(file), img);

  EXPECT_FALSE(SaveToPngFile((dir / "missing" / "a.png").string(), img, &err));
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;

  RGBAImage empty;
  const std::string emptyFile = (dir / "e.png").string();
  EXPECT_FALSE(SaveToPngFile(emptyFile, empty, &err));
  EXPECT_TRUE(std::filesystem::exists(emptyFile));
  EXPECT_EQ(std::filesystem::file_size(emptyFile), 0u);
}

}  // namespace
}  // namespace plyframe
