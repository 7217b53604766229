// The run encoder's zlib stream is inflated by zlib and compared byte for
// byte with the rows it was given; whole frames are decoded with libspng.
#include "png/run_png_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "png/pixel_word.h"
#include "support/support.h"

namespace plyframe {
namespace {

struct StringSink : PngSink {
  std::string bytes;
  size_t failAfter = SIZE_MAX;
  bool Write(const uint8_t* data, size_t len, std::string* err) override {
    if (bytes.size() + len > failAfter) {
      *err = "sink full";
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(data), len);
    return true;
  }
};

uint32_t BigEndian(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// The concatenated IDAT data of a PNG file, every chunk's CRC checked.
std::string ZlibStream(const std::string& png) {
  std::string z;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = BigEndian(png, at);
    const std::string type = png.substr(at + 4, 4);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    EXPECT_EQ(crc, BigEndian(png, at + 8 + len)) << type;
    if (type == "IDAT") z += png.substr(at + 8, len);
    at += 12 + len;
  }
  return z;
}

std::string Inflate(const std::string& z, size_t expected) {
  std::string out(expected + 16, '\0');
  uLongf n = uLongf(out.size());
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                            reinterpret_cast<const Bytef*>(z.data()), uLong(z.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(rc == Z_OK ? n : 0);
  return out;
}

uint32_t Pixel(uint8_t r, uint8_t g, uint8_t b) { return PixelWord(r, g, b, 255); }

// Random rows of runs, alternating stretches and literal pixels, fed to the
// encoder while the expected scanline bytes are written alongside.
struct RowBuilder {
  RunPngEncoder& enc;
  std::string& raw;
  void Bytes(uint32_t p) {
    raw.push_back(char(uint8_t(p)));
    raw.push_back(char(uint8_t(p >> 8)));
    raw.push_back(char(uint8_t(p >> 16)));
  }
  void Run(uint32_t p, uint64_t n) {
    enc.Run(p, n);
    for (uint64_t i = 0; i < n; ++i) Bytes(p);
  }
  void Alternating(uint32_t a, uint32_t b, uint64_t n) {
    enc.Alternating(a, b, n);
    for (uint64_t i = 0; i < n; ++i) Bytes(i % 2 ? b : a);
  }
  void Pixels(const std::vector<uint32_t>& px) {
    enc.Pixels(px.data(), px.size());
    for (uint32_t p : px) Bytes(p);
  }
  void Pixel(uint32_t p) {
    enc.Pixel(p);
    Bytes(p);
  }
};

TEST(RunPngEncoder, StreamInflatesToTheRowsGiven) {
  std::mt19937 rng(2024);
  auto colour = [&]() -> uint32_t {
    switch (rng() % 5) {
      case 0: return Pixel(0, 0, 0);
      case 1: return Pixel(255, 255, 255);
      case 2: { const uint8_t v = uint8_t(rng()); return Pixel(v, v, v); }
      case 3: return Pixel(255, 0, uint8_t(rng() % 2));
      default: return Pixel(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
    }
  };
  struct Case {
    uint32_t width, height;
    const char* what;
  } cases[] = {
      {1, 1, "one pixel"},
      {1, 5000, "rows of one pixel"},
      {7, 300, "narrow rows"},
      {1920, 40, "1080p rows"},
      {30000, 6, "rows wider than the window (90 000 bytes)"},
      {100000, 3, "runs above 65 536 bytes"},
      {259, 12000, "rows whose zeros end in two literals, over several blocks"},
  };
  for (const Case& c : cases) {
    for (int mode = 0; mode < 4; ++mode) {  // mixed, all edge pixels, runs only, alternating
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      StringSink sink;
      RunPngEncoder enc;
      std::string err, raw;
      ASSERT_TRUE(enc.Begin(sink, c.width, c.height, &err)) << err;
      RowBuilder rb{enc, raw};
      for (uint32_t r = 0; r < c.height; ++r) {
        if (rng() % 3 == 0) {  // a row repeating the one above, Up-filtered
          enc.UpZeroRow();
          raw.push_back('\2');
          raw.append(size_t(c.width) * 3, '\0');
          continue;
        }
        enc.BeginRow();
        raw.push_back('\0');
        uint32_t left = c.width;
        while (left > 0) {
          const int kind = mode == 0 ? int(rng() % 3) : mode - 1;
          uint32_t n = 1 + rng() % std::min<uint32_t>(left, rng() % 4 == 0 ? 40000 : 300);
          if (kind == 0) {
            std::vector<uint32_t> px(std::min<uint32_t>(n, 50));
            for (uint32_t& p : px) p = colour();
            if (rng() % 2) {
              rb.Pixels(px);
            } else {  // one at a time, as the rows write their edge pixels
              for (const uint32_t p : px) rb.Pixel(p);
            }
            left -= uint32_t(px.size());
          } else if (kind == 1) {
            rb.Run(colour(), n);
            left -= n;
          } else {
            rb.Alternating(colour(), colour(), n);
            left -= n;
          }
        }
      }
      ASSERT_TRUE(enc.Finish(&err)) << err;
      ASSERT_EQ(raw.size(), size_t(c.height) * (1 + size_t(c.width) * 3));
      const std::string got = Inflate(ZlibStream(sink.bytes), raw.size());
      ASSERT_EQ(got.size(), raw.size());
      EXPECT_TRUE(got == raw);
    }
  }
}

// White runs across 12K rows: the stream stays tiny (two bits per 258
// bytes) and inflates, Adler-32 included, to the full frame.
TEST(RunPngEncoder, LongRunsCostNextToNothing) {
  const uint32_t W = 11520, H = 600;
  StringSink sink;
  RunPngEncoder enc;
  std::string err;
  ASSERT_TRUE(enc.Begin(sink, W, H, &err)) << err;
  for (uint32_t r = 0; r < H; ++r) {
    enc.BeginRow();
    enc.Run(Pixel(0, 0, 0), 100);
    enc.Run(Pixel(255, 255, 255), W - 200);
    enc.Run(Pixel(0, 0, 0), 100);
  }
  ASSERT_TRUE(enc.Finish(&err)) << err;
  EXPECT_LT(sink.bytes.size(), 30000u);
  const std::string got = Inflate(ZlibStream(sink.bytes), size_t(H) * (1 + W * 3));
  ASSERT_EQ(got.size(), size_t(H) * (1 + W * 3));
  EXPECT_EQ(uint8_t(got[1 + 300]), 255);
  EXPECT_EQ(uint8_t(got[1 + 299]), 0);
}

// A frame as pixel words, rows from the top.
struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t* Row(uint32_t r) { return px.data() + size_t(r) * width; }
};

// Each row given pixel by pixel (PixelsAsRuns), a row equal to the one
// above as an Up-filtered row of zeros.
bool EncodeFrame(Frame& f, PngSink& sink, std::string* err) {
  RunPngEncoder enc;
  if (!enc.Begin(sink, f.width, f.height, err)) return false;
  for (uint32_t r = 0; r < f.height; ++r) {
    if (r > 0 && std::equal(f.Row(r), f.Row(r) + f.width, f.Row(r - 1))) {
      enc.UpZeroRow();
      continue;
    }
    enc.BeginRow();
    enc.PixelsAsRuns(f.Row(r), f.width);
  }
  return enc.Finish(err);
}

void ExpectDecodesTo(const std::string& png, Frame& f) {
  test::Image out;
  std::string err;
  ASSERT_TRUE(test::DecodePng(png, &out, &err)) << err;
  ASSERT_EQ(out.width, f.width);
  ASSERT_EQ(out.height, f.height);
  ASSERT_EQ(out.rgba.size(), f.px.size() * 4);
  for (size_t i = 0; i < out.rgba.size(); ++i) {
    const uint8_t want = i % 4 == 3 ? 255 : Channel(f.px[i / 4], int(i % 4));
    ASSERT_EQ(out.rgba[i], want) << "byte " << i;
  }
}

// Frames as layers and pictures come: spans over a background (some rows
// repeating the one above), solid areas with anti-aliased edges, dimmed
// checkerboards and noise (a masked layer); each decodes to its exact
// pixels and encodes to the same bytes every time.
TEST(RunPngEncoder, FramesDecodeToTheirPixels) {
  std::mt19937 rng(5);
  for (int kind = 0; kind < 4; ++kind)
    for (uint32_t background : {Pixel(0, 0, 0), Pixel(9, 200, 0)}) {
      SCOPED_TRACE("kind " + std::to_string(kind));
      Frame f;
      f.width = kind == 3 ? 12000 : 641;
      f.height = kind == 3 ? 4 : 200;
      f.px.assign(size_t(f.width) * f.height, background);
      const int32_t W = int32_t(f.width);
      for (uint32_t r = 0; r < f.height; ++r) {
        if (r % 7 == 3) continue;  // background rows
        if (r % 5 == 1 && r > 0) {  // a row repeating the one above
          std::copy(f.Row(r - 1), f.Row(r - 1) + W, f.Row(r));
          continue;
        }
        const int32_t lo = int32_t(rng() % uint32_t(W)), hi = lo + 1 + int32_t(rng() % uint32_t(W - lo));
        uint32_t* row = f.Row(r);
        for (int32_t x = lo; x < hi; ++x) {
          const uint8_t a = uint8_t(rng());
          switch (kind) {
            case 0: row[x] = (x == lo || x == hi - 1) ? Pixel(a, a, a) : Pixel(255, 255, 255); break;
            case 1: row[x] = (x + int32_t(r)) % 2 ? Pixel(127, 127, 127) : Pixel(255, 255, 255); break;
            case 2: row[x] = Pixel(a, uint8_t(a / 2), uint8_t(x)); break;
            default: row[x] = x % 1000 < 990 ? Pixel(0, 255, 0) : Pixel(a, 1, 2); break;
          }
        }
      }
      StringSink first, second;
      std::string err;
      ASSERT_TRUE(EncodeFrame(f, first, &err)) << err;
      ASSERT_TRUE(EncodeFrame(f, second, &err)) << err;
      EXPECT_TRUE(first.bytes == second.bytes);
      ExpectDecodesTo(first.bytes, f);
    }
}

TEST(RunPngEncoder, ReportsSinkFailuresAndEmptyImages) {
  Frame f;
  f.width = 3000;
  f.height = 300;
  std::mt19937 rng(1);
  for (size_t i = 0; i < size_t(f.width) * f.height; ++i) f.px.push_back(Pixel(uint8_t(rng()), uint8_t(rng()), 0));
  for (size_t limit : {size_t(0), size_t(20), size_t(40), size_t(300000)}) {
    StringSink sink;
    sink.failAfter = limit;
    std::string err;
    EXPECT_FALSE(EncodeFrame(f, sink, &err)) << limit;
    EXPECT_EQ(err, "sink full");
  }
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0x80000000u, 1}}) {
    RunPngEncoder enc;
    StringSink sink;
    std::string err;
    EXPECT_FALSE(enc.Begin(sink, w, h, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(sink.bytes.empty());
  }
}

}  // namespace
}  // namespace plyframe
