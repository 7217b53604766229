#include "png/deflate_bits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace plyframe {

bool DeflateOut::ZeroBytes(uint64_t n) {
  while (n > 0) {
    if (used_ == cap_ && !Flush()) return false;
    const size_t k = size_t(std::min<uint64_t>(n, cap_ - used_));
    std::memset(Cursor(), 0, k);
    used_ += k;
    n -= k;
  }
  return true;
}

bool BitWriter::Zeros(uint64_t n) {
  const uint64_t total = uint64_t(count_) + n;
  if (total < 8) {
    count_ = int(total);
    return true;
  }
  uint64_t full = total / 8;
  if (count_ > 0) {  // the partial byte, its upper bits zero
    if (!out_.Byte(uint8_t(bits_))) return false;
    --full;
  }
  bits_ = 0;
  count_ = int(total % 8);
  return out_.ZeroBytes(full);
}

bool BitWriter::AlignToByte() {
  if (count_ == 0) return true;
  const uint8_t v = uint8_t(bits_);
  bits_ = 0;
  count_ = 0;
  return out_.Byte(v);
}

namespace {

// A fixed dynamic-Huffman block layout for long runs of zero bytes: one
// literal 0, then matches of length 258 at distance 1.  The match length
// symbol (285) and distance code 0 both get 1-bit codes of value 0, so each
// 258 bytes cost two zero bits.  The other length symbols (for the last,
// shorter match), the literal 0 and end-of-block get longer codes that make
// the code complete, as inflaters require.
class ZeroRunCode {
 public:
  static const ZeroRunCode& Get() {
    static const ZeroRunCode code;
    return code;
  }
  bool Write(BitWriter& bw, uint64_t n, bool last) const {
    if (!bw.Put(last ? 1 : 0, 1)) return false;
    for (const auto& [v, len] : header_)
      if (!bw.Put(v, len)) return false;
    if (!Sym(bw, 0)) return false;  // the byte the matches copy
    const uint64_t rest = n - 1;
    if (!bw.Zeros(2 * (rest / 258))) return false;
    const uint32_t r = uint32_t(rest % 258);
    if (r >= 3) {
      int i = 27;
      while (kLenBase[i] > r) --i;
      if (!Sym(bw, 257 + i) || !bw.Put(r - kLenBase[i], kLenExtra[i]) || !bw.Put(0, 1)) return false;
    } else {
      for (uint32_t k = 0; k < r; ++k)
        if (!Sym(bw, 0)) return false;
    }
    if (!Sym(bw, 256)) return false;
    if (last) return bw.AlignToByte();
    if (!bw.Put(0, 3) || !bw.AlignToByte()) return false;  // stored, not last
    return bw.Put(0x0000, 16) && bw.Put(0xffff, 16);
  }

 private:
  static constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                            15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr int kLitLen = 286, kDist = 2;

  ZeroRunCode() {
    uint8_t lens[kLitLen + kDist] = {};
    lens[0] = 2;
    lens[256] = 3;
    for (int s = 257; s <= 260; ++s) lens[s] = 7;
    for (int s = 261; s <= 284; ++s) lens[s] = 8;
    lens[285] = 1;
    lens[kLitLen] = lens[kLitLen + 1] = 1;  // distance codes 0 and 1
    CanonicalCodes(lens, kLitLen, litCode_);
    uint16_t distCode[kDist];
    CanonicalCodes(lens + kLitLen, kDist, distCode);
    std::copy(lens, lens + kLitLen, litLen_);
    // Matches are written as zero bits: length 258 and distance 1 must both
    // be the single bit 0 (true for canonical codes of these lengths).
    if (litCode_[285] != 0 || distCode[0] != 0) std::abort();

    // The code lengths are sent with the code-length code below: lengths
    // literally, the run of 255 zeros (literals 1..255) with symbol 18.
    uint8_t clLens[19] = {};
    clLens[8] = 1;
    clLens[7] = clLens[18] = clLens[1] = 3;
    clLens[2] = clLens[3] = 4;
    uint16_t clCode[19];
    CanonicalCodes(clLens, 19, clCode);
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (clLens[kOrder[hclen - 1]] == 0) --hclen;
    header_.push_back({2, 2});                    // dynamic Huffman
    header_.push_back({kLitLen - 257, 5});        // HLIT
    header_.push_back({kDist - 1, 5});            // HDIST
    header_.push_back({uint32_t(hclen - 4), 4});  // HCLEN
    for (int i = 0; i < hclen; ++i) header_.push_back({clLens[kOrder[i]], 3});
    for (int i = 0; i < kLitLen + kDist;) {
      int run = 0;
      while (i + run < kLitLen + kDist && lens[i + run] == 0) ++run;
      if (run >= 11) {
        const int k = std::min(run, 138);
        header_.push_back({clCode[18], clLens[18]});
        header_.push_back({uint32_t(k - 11), 7});
        i += k;
        continue;
      }
      if (clLens[lens[i]] == 0) std::abort();  // a length the code-length code cannot send
      header_.push_back({clCode[lens[i]], clLens[lens[i]]});
      ++i;
    }
  }

  bool Sym(BitWriter& bw, int s) const { return bw.Put(litCode_[s], litLen_[s]); }

  std::vector<std::pair<uint32_t, int>> header_;  // bits after BFINAL, in order
  uint16_t litCode_[kLitLen] = {};
  uint8_t litLen_[kLitLen] = {};
};

}  // namespace

bool WriteZeroRunBlock(BitWriter& bits, uint64_t n, bool last) {
  return ZeroRunCode::Get().Write(bits, n, last);
}

void CanonicalCodes(const uint8_t* lens, int n, uint16_t* codes) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  int next[16] = {};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    if (lens[i] == 0) continue;
    const uint32_t c = uint32_t(next[lens[i]]++);
    uint32_t rev = 0;
    for (int b = 0; b < lens[i]; ++b) rev |= ((c >> b) & 1u) << (lens[i] - 1 - b);
    codes[i] = uint16_t(rev);
  }
}

}  // namespace plyframe
