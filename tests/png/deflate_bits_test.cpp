// The hand-built zero-run block and the zlib stream, each inflated by zlib.
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "png/deflate_bits.h"
#include "png/zlib_stream.h"

namespace plyframe {
namespace {

// Collects everything written, through a deliberately small buffer so that
// writes cross buffer ends.
class VectorOut : public DeflateOut {
 public:
  VectorOut() : DeflateOut(buf_, sizeof buf_) {}
  std::vector<uint8_t> bytes;

 private:
  bool Emit(uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  uint8_t buf_[1000];
};

// Inflates with zlib; windowBits -15 is raw deflate, 15 a zlib stream.
// Fails unless the stream ends exactly at the end of the bytes.
bool Inflate(const std::vector<uint8_t>& in, int windowBits, std::vector<uint8_t>* out) {
  z_stream s{};
  if (inflateInit2(&s, windowBits) != Z_OK) return false;
  s.next_in = const_cast<uint8_t*>(in.data());
  s.avail_in = uInt(in.size());
  uint8_t chunk[1 << 16];
  int ret;
  do {
    s.next_out = chunk;
    s.avail_out = sizeof chunk;
    ret = inflate(&s, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - s.avail_out));
  } while (ret == Z_OK);
  const bool ok = ret == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return ok;
}

// Every remainder class of the 258-byte matches (0, 1, 2 literal zeros;
// each length code with its extra bits), and runs long enough for many
// buffer ends; a block that is not the last is followed by a stored one.
TEST(DeflateBits, ZeroRunBlockInflatesToTheRun) {
  const uint64_t lengths[] = {1, 2, 3, 4, 10, 11, 258, 259, 260, 261, 262, 300, 516, 517,
                              1000, 65536 + 7, 3u << 20};
  for (const uint64_t n : lengths) {
    for (const bool last : {true, false}) {
      VectorOut out;
      BitWriter bits(out);
      ASSERT_TRUE(WriteZeroRunBlock(bits, n, last));
      if (!last) {  // end the stream with a final empty stored block
        ASSERT_TRUE(bits.Put(1, 3));
        ASSERT_TRUE(bits.AlignToByte());
        ASSERT_TRUE(bits.Put(0x0000, 16) && bits.Put(0xffff, 16));
      }
      ASSERT_TRUE(out.Flush());
      std::vector<uint8_t> got;
      ASSERT_TRUE(Inflate(out.bytes, -15, &got)) << "n " << n << " last " << last;
      ASSERT_EQ(got.size(), n) << "last " << last;
      EXPECT_EQ(std::count(got.begin(), got.end(), 0), int64_t(n));
    }
  }
}

TEST(DeflateBits, ZeroBitsPackAcrossBytes) {
  VectorOut out;
  BitWriter bits(out);
  ASSERT_TRUE(bits.Put(0x7, 3) && bits.Zeros(13) && bits.Put(0x1, 1) && bits.Zeros(0) &&
              bits.Put(0xff, 8) && bits.AlignToByte() && out.Flush());
  // 111 then 13 zeros, 1, then 8 ones: LSB first.
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x07, 0x00, 0xff, 0x01}));
}

// Bytes, zeros and zero runs of every size class, in random order, at each
// igzip level: zlib inflates the stream to the same bytes and accepts its
// Adler-32.
TEST(ZlibStreamTest, RoundTripsMixedInputThroughZlib) {
  std::mt19937 rng(7);
  for (int level = 0; level <= 1; ++level) {
    for (int round = 0; round < 4; ++round) {
      VectorOut out;
      isal_zstream s;
      std::vector<uint8_t> levelBuf(ISAL_DEF_LVL1_DEFAULT);
      std::vector<uint8_t> batch(4096 + 16);
      std::string err;
      ZlibStream z(out, s, level, levelBuf.data(), level ? levelBuf.size() : 0, batch.data(), 4096,
                   &err);
      ASSERT_TRUE(z.Begin());
      std::vector<uint8_t> want;
      for (int step = 0; step < 40; ++step) {
        const int kind = int(rng() % 3);
        if (kind == 0) {
          size_t n = rng() % 9000;
          while (n > 0) {
            size_t room = 0;
            uint8_t* d = z.Space(1, &room);
            ASSERT_NE(d, nullptr) << err;
            const size_t k = std::min(n, room);
            for (size_t i = 0; i < k; ++i) d[i] = uint8_t(rng() % 5);
            want.insert(want.end(), d, d + k);
            z.Commit(d, k);
            n -= k;
          }
        } else if (kind == 1) {
          const uint64_t n = rng() % 5000;
          ASSERT_TRUE(z.Zeros(n)) << err;
          want.insert(want.end(), n, 0);
        } else {
          // Around the bypass threshold: both ways of writing a run.
          const uint64_t n = ZlibStream::kZeroRunMinBytes - 2000 + rng() % 4000;
          z.ZeroRun(n);
          want.insert(want.end(), n, 0);
        }
      }
      if (round % 2) {  // a stream that ends in a zero run ends with our block
        z.ZeroRun(ZlibStream::kZeroRunMinBytes + 1);
        want.insert(want.end(), ZlibStream::kZeroRunMinBytes + 1, 0);
      }
      ASSERT_TRUE(z.Finish()) << err;
      ASSERT_TRUE(out.Flush());
      std::vector<uint8_t> got;
      ASSERT_TRUE(Inflate(out.bytes, 15, &got)) << "level " << level << " round " << round;
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "level " << level << " round " << round;
    }
  }
}

}  // namespace
}  // namespace plyframe
