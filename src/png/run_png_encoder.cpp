#include "png/run_png_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "png/deflate_bits.h"
#include "png/pixel_word.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plyframe {

namespace {

// Compressed bytes per IDAT chunk.
constexpr size_t kChunkBytes = 256 * 1024;
// Largest block header: 3 + 14 bits, 19 code-length code lengths of 3 bits,
// and up to 286 + 30 code lengths of at most 7 bits and 7 extra bits.
constexpr uint64_t kMaxHeaderBits = 17 + 3 * 19 + 14 * (286 + 30);

// At least two symbols with a count, so that every Huffman code is complete.
void KeepTwoSymbols(uint32_t* freq, int a, int b) {
  if (freq[a] == 0) freq[a] = 1;
  if (freq[b] == 0) freq[b] = 1;
}

// Number of pixels from p[0] on (at most n) whose RGB equals v's.
size_t EqualRun(const uint32_t* p, size_t n, uint32_t v) {
  v &= kRgbBits;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(int(v)), mask = _mm_set1_epi32(int(kRgbBits));
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), mask);
    const int m = _mm_movemask_epi8(_mm_cmpeq_epi32(x, want));
    if (m != 0xffff) return i + size_t(std::countr_one(uint32_t(m)) / 4);
  }
#endif
  for (; i < n; ++i)
    if ((p[i] & kRgbBits) != v) return i;
  return n;
}

// Number of pixels from p[0] on (at most n) that alternate p[0], p[1].
size_t AlternatingRun(const uint32_t* p, size_t n) {
  if (n < 2) return n;
  const uint32_t a = p[0] & kRgbBits, b = p[1] & kRgbBits;
  size_t i = 2;
  while (i < n && (p[i] & kRgbBits) == ((i & 1) ? b : a)) ++i;
  return i;
}

// Shortest stretch written as a constant or alternating run.
constexpr size_t kMinRun = 2, kMinAlternating = 6;

}  // namespace

struct RunPngEncoder::BlockCode {
  uint8_t litLens[286] = {}, distLens[30] = {};
  uint16_t litCodes[286] = {}, distCodes[30] = {};
  int hlit = 286, hdist = 30;  // code lengths sent
};

// Deflate's bits, least significant first, gathered 32 at a time; the
// caller reserves room for every word.
struct RunPngEncoder::BitPacker {
  uint8_t* op;
  uint64_t acc;
  int count;  // bits in acc, below 32 between calls
  void Put(uint64_t v, int n) {  // the n <= 32 low bits of v (no bit above them set)
    acc |= v << count;
    count += n;
    if (count >= 32) {
      const uint32_t w = uint32_t(acc);
      std::memcpy(op, &w, 4);
      op += 4;
      acc >>= 32;
      count -= 32;
    }
  }
};

bool RunPngEncoder::Begin(PngSink& sink, uint32_t width, uint32_t height, std::string* err, bool grey) {
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) {
    if (err) *err = "image has no pixels";
    return false;
  }
  sink_ = &sink;
  error_.clear();
  failed_ = false;
  pos_ = 0;
  history_ = 0;
  adler_ = Adler32{};
  pendingDistance_ = 0;
  pendingLength_ = 0;
  repeatDistance_ = 0;
  tokenCount_ = 0;
  std::fill(std::begin(litFreq_), std::end(litFreq_), 0u);
  std::fill(std::begin(distFreq_), std::end(distFreq_), 0u);
  outLen_ = 0;
  bits_ = 0;
  bitCount_ = 0;
  width_ = width;
  bytesPerPixel_ = grey ? 1 : 3;
  if (!WritePngHead(sink, width, height, err, grey)) return false;
  putByte(0x78);  // 32 KiB window
  putByte(0x01);
  return true;
}

void RunPngEncoder::matchToken(uint32_t length, uint32_t distance, uint32_t repeat) {
  tokens_[tokenCount_++] = {repeat, uint16_t(length), uint16_t(distance)};
  litFreq_[257 + LengthIndex(length)] += repeat;
  uint32_t extra;
  int extraBits;
  distFreq_[DistanceCode(distance, &extra, &extraBits)] += repeat;
  if (tokenCount_ >= kBlockTokens) writeBlock(false);
}

// Writes the pending back-reference as tokens: full 258-byte matches as one
// repeated token, then the rest as a shorter match or, below 3 bytes, as
// literals (the last bytes of the history).
void RunPngEncoder::flushPending() {
  const uint64_t n = pendingLength_;
  const uint32_t d = pendingDistance_;
  pendingLength_ = 0;
  pendingDistance_ = 0;
  if (n == 0) return;
  uint64_t full = n / 258;
  while (full > 0) {
    const uint32_t k = uint32_t(std::min<uint64_t>(full, 0xffffffffu));
    matchToken(258, d, k);
    full -= k;
  }
  const uint32_t r = uint32_t(n % 258);
  if (r >= 3) {
    matchToken(r, d, 1);
  } else {
    for (uint32_t i = r; i > 0; --i) literalToken(byteAt(i));
  }
}

void RunPngEncoder::emitByte(uint8_t v) {
  if (repeatDistance_ != 0) {
    if (pendingDistance_ != repeatDistance_) {
      flushPending();
      pendingDistance_ = repeatDistance_;
    }
    ++pendingLength_;
  } else if (pendingDistance_ != 0 && byteAt(pendingDistance_) == v) {
    ++pendingLength_;
  } else {
    if (pendingDistance_ != 0) flushPending();  // nothing is pending without a distance
    literalToken(v);
  }
  history_ = (history_ << 8) | v;
  ++pos_;
  adler_.Byte(v);
}

// n bytes repeating the last `distance` bytes (distance <= 8 and <= pos_).
void RunPngEncoder::copy(uint32_t distance, uint64_t n) {
  if (n == 0) return;
  const uint32_t written = repeatDistance_ != 0 ? repeatDistance_ : distance;
  if (pendingDistance_ != written) {
    flushPending();
    pendingDistance_ = written;
  }
  pendingLength_ += n;
  pos_ += n;
  if (distance == 1) {  // a run of one byte (grey or greyscale)
    const uint8_t v = uint8_t(history_);
    adler_.Same(v, n);
    const uint64_t all = v * 0x0101010101010101ull;
    history_ = n >= 8 ? all : (history_ << (8 * n)) | (all >> (64 - 8 * n));
    return;
  }
  // The repeated pattern p[0..d): the bytes at distances d, d - 1, ..., 1.
  uint8_t p[8];
  for (uint32_t j = 0; j < distance; ++j) p[j] = byteAt(distance - j);
  adler_.Repeat(p, distance, n);
  // The history ends with the copy's last (up to eight) bytes: each copied
  // byte is the one `distance` back.  After whole periods the last
  // `distance` bytes are those before the copy again, repeated.
  uint64_t rest = n;
  if (n >= 8) {
    const uint64_t low = distance == 8 ? history_ : history_ & ((uint64_t{1} << (8 * distance)) - 1);
    uint64_t h = low;
    for (uint32_t s = 8 * distance; s < 64; s += 8 * distance) h |= low << s;
    history_ = h;
    rest = distance == 3 ? n % 3 : n % distance;
  }
  for (; rest > 0; --rest) history_ = (history_ << 8) | byteAt(distance);
}

void RunPngEncoder::BeginRow(uint8_t filter) { emitByte(filter); }

void RunPngEncoder::BeginRepeat(uint32_t distance) {
  flushPending();
  repeatDistance_ = distance;
}

// The repeat is written out, so that no back-reference longer than the
// eight bytes of history is left pending for emitByte to test.
void RunPngEncoder::EndRepeat() {
  flushPending();
  repeatDistance_ = 0;
}

// The row's bytes are the filter byte 2 and 3 * width zeros, tokenised as a
// literal 2, a literal 0 and the rest as matches at distance 1 (full 258-byte
// ones, then the remainder as one match or, below 3 bytes, as literal
// zeros), which refer to the row's own bytes only.
void RunPngEncoder::UpZeroRow() {
  flushPending();
  // Symbol counts are 32-bit: a block of very many wide rows ends early.
  if (litFreq_[257 + LengthIndex(258)] > (1u << 30)) writeBlock(false);
  if (tokenCount_ > 0 && tokens_[tokenCount_ - 1].length == kUpZeroRow) {
    ++tokens_[tokenCount_ - 1].repeat;
  } else {
    tokens_[tokenCount_++] = {1, kUpZeroRow, 0};
  }
  const uint64_t zeros = bytesPerPixel_ * uint64_t(width_);
  const uint64_t full = (zeros - 1) / 258, rest = (zeros - 1) % 258;
  ++litFreq_[2];
  ++litFreq_[0];
  litFreq_[257 + LengthIndex(258)] += uint32_t(full);
  distFreq_[0] += uint32_t(full);
  if (rest >= 3) {
    ++litFreq_[257 + LengthIndex(uint32_t(rest))];
    ++distFreq_[0];
  } else {
    litFreq_[0] += uint32_t(rest);
  }
  // The stream so far: one byte 2, then the zeros.
  adler_.Byte(2);
  adler_.Zeros(zeros);
  history_ = (history_ << 8) | 2;
  for (uint64_t i = 0; i < std::min<uint64_t>(zeros, 8); ++i) history_ <<= 8;
  pos_ += 1 + zeros;
  if (tokenCount_ >= kBlockTokens) writeBlock(false);
}

void RunPngEncoder::runAny(uint32_t pixel, uint64_t count) {
  if (count == 0) return;
  const uint8_t r = uint8_t(pixel), g = uint8_t(pixel >> 8), b = uint8_t(pixel >> 16);
  if ((r == g && g == b) || bytesPerPixel_ == 1) {
    const uint64_t bytes = bytesPerPixel_ * count;
    if (pos_ >= 1 && byteAt(1) == r) {
      copy(1, bytes);
    } else {
      emitByte(r);
      copy(1, bytes - 1);
    }
    return;
  }
  if (pos_ >= 3 && byteAt(3) == r && byteAt(2) == g && byteAt(1) == b) {
    copy(3, 3 * count);
    return;
  }
  emitByte(r);
  emitByte(g);
  emitByte(b);
  copy(3, 3 * count - 3);
}

void RunPngEncoder::Alternating(uint32_t first, uint32_t second, uint64_t count) {
  const uint32_t bits = bytesPerPixel_ == 1 ? 0xffu : kRgbBits;
  if ((first & bits) == (second & bits)) return Run(first, count);
  const uint32_t pair[2] = {first, second};
  if (count < 4) {
    for (uint64_t i = 0; i < count; ++i) Pixels(&pair[i & 1], 1);
    return;
  }
  Pixels(pair, 2);
  copy(2 * bytesPerPixel_, bytesPerPixel_ * (count - 2));
}

void RunPngEncoder::Pixels(const uint32_t* px, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = px[i];
    emitByte(uint8_t(v));
    if (bytesPerPixel_ == 1) continue;
    emitByte(uint8_t(v >> 8));
    emitByte(uint8_t(v >> 16));
  }
}

void RunPngEncoder::PixelsAsRuns(const uint32_t* px, size_t count) {
  size_t c = 0;
  while (c < count) {
    const size_t left = count - c;
    const size_t same = 1 + EqualRun(px + c + 1, left - 1, px[c]);
    if (same >= kMinRun) {
      Run(px[c], same);
      c += same;
      continue;
    }
    const size_t alt = AlternatingRun(px + c, left);
    if (alt >= kMinAlternating) {
      Alternating(px[c], px[c + 1], alt);
      c += alt;
      continue;
    }
    Pixels(px + c, 1);
    ++c;
  }
}

void RunPngEncoder::reserveOut(size_t extra) {
  if (outLen_ + extra <= outCap_) return;
  const size_t cap = std::max(outLen_ + extra, 2 * outCap_);
  std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
  if (outLen_) std::memcpy(grown.get(), out_.get(), outLen_);
  out_ = std::move(grown);
  outCap_ = cap;
}

// Whole bytes of the bit buffer into out_ (room reserved); up to 7 bits stay.
void RunPngEncoder::flushBytes() {
  while (bitCount_ >= 8) {
    out_[outLen_++] = uint8_t(bits_);
    bits_ >>= 8;
    bitCount_ -= 8;
  }
}

void RunPngEncoder::emitChunks(bool all) {
  if (failed_) {
    outLen_ = 0;
    return;
  }
  size_t done = 0;
  while (outLen_ - done >= kChunkBytes || (all && done < outLen_)) {
    const size_t n = std::min(kChunkBytes, outLen_ - done);
    if (!WritePngChunk(*sink_, "IDAT", out_.get() + done, n, &error_)) {
      failed_ = true;
      outLen_ = 0;
      return;
    }
    done += n;
  }
  if (done) std::memmove(out_.get(), out_.get() + done, outLen_ - done);
  outLen_ -= done;
}

void RunPngEncoder::buildCode(BlockCode& code) {
  litFreq_[256] = 1;  // end of block
  KeepTwoSymbols(litFreq_, 0, 256);
  KeepTwoSymbols(distFreq_, 0, 1);
  CodeLengths(litFreq_, 286, 15, code.litLens);
  CodeLengths(distFreq_, 30, 15, code.distLens);
  CanonicalCodes(code.litLens, 286, code.litCodes);
  CanonicalCodes(code.distLens, 30, code.distCodes);
  while (code.hlit > 257 && code.litLens[code.hlit - 1] == 0) --code.hlit;
  while (code.hdist > 1 && code.distLens[code.hdist - 1] == 0) --code.hdist;
}

// The block's first bits: BFINAL, dynamic Huffman, and its codes, whose
// lengths are run-length coded with symbols 16, 17 and 18 under a
// code-length code of their own.
void RunPngEncoder::writeBlockHeader(BitPacker& bits, const BlockCode& code, bool last) {
  uint8_t all[286 + 30];
  std::memcpy(all, code.litLens, size_t(code.hlit));
  std::memcpy(all + code.hlit, code.distLens, size_t(code.hdist));
  const int total = code.hlit + code.hdist;
  struct ClSym {
    uint8_t sym, extra;
  };
  std::array<ClSym, 286 + 30> cl;  // at most one symbol per length
  size_t clCount = 0;
  uint32_t clFreq[19] = {};
  for (int i = 0; i < total;) {
    const uint8_t v = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const int k = std::min(run, 138);
        cl[clCount++] = {18, uint8_t(k - 11)};
        run -= k;
      }
      if (run >= 3) {
        cl[clCount++] = {17, uint8_t(run - 3)};
        run = 0;
      }
    } else {
      cl[clCount++] = {v, 0};
      --run;
      while (run >= 3) {
        const int k = std::min(run, 6);
        cl[clCount++] = {16, uint8_t(k - 3)};
        run -= k;
      }
    }
    for (; run > 0; --run) cl[clCount++] = {v, 0};
  }
  for (size_t i = 0; i < clCount; ++i) ++clFreq[cl[i].sym];
  // Two symbols at least; an unused one costs nothing but a 3-bit length.
  int used = 0;
  for (uint32_t f : clFreq) used += f != 0;
  for (int s = 0; s < 19 && used < 2; ++s)
    if (clFreq[s] == 0) {
      clFreq[s] = 1;
      ++used;
    }
  uint8_t clLens[19];
  CodeLengths(clFreq, 19, 7, clLens);
  uint16_t clCodes[19] = {};
  CanonicalCodes(clLens, 19, clCodes);
  int hclen = 19;
  while (hclen > 4 && clLens[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  bits.Put(last ? 1 : 0, 1);
  bits.Put(2, 2);  // dynamic Huffman
  bits.Put(uint32_t(code.hlit - 257), 5);
  bits.Put(uint32_t(code.hdist - 1), 5);
  bits.Put(uint32_t(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) bits.Put(clLens[kCodeLengthOrder[i]], 3);
  for (size_t i = 0; i < clCount; ++i) {
    const ClSym s = cl[i];
    bits.Put(clCodes[s.sym], clLens[s.sym]);
    if (kCodeLengthExtra[s.sym]) bits.Put(s.extra, kCodeLengthExtra[s.sym]);
  }
}

// The bits of one UpZeroRow under the block's codes: a literal 2, a literal
// 0, then the row's other zeros as matches at distance 1 (full 258-byte
// ones, then the rest as one match or, below 3 bytes, as literal zeros).
void RunPngEncoder::makeUpZeroRowBits(const BlockCode& code) {
  upZeroWords_.clear();
  uint64_t acc = 0;
  int n = 0;
  auto add = [&](uint32_t v, int len) {
    acc |= uint64_t(v) << n;
    n += len;
    if (n >= 32) {
      upZeroWords_.push_back(uint32_t(acc));
      acc >>= 32;
      n -= 32;
    }
  };
  uint32_t dExtra;
  int dBits;
  const int dc = DistanceCode(1, &dExtra, &dBits);
  auto match = [&](uint32_t len) {
    const int li = LengthIndex(len);
    add(code.litCodes[257 + li], code.litLens[257 + li]);
    if (kLenExtra[li]) add(len - kLenBase[li], kLenExtra[li]);
    add(code.distCodes[dc], code.distLens[dc]);
  };
  const uint64_t zeros = bytesPerPixel_ * uint64_t(width_);
  const uint64_t full = (zeros - 1) / 258, rest = (zeros - 1) % 258;
  add(code.litCodes[2], code.litLens[2]);
  add(code.litCodes[0], code.litLens[0]);
  for (uint64_t i = 0; i < full; ++i) match(258);
  if (rest >= 3) {
    match(uint32_t(rest));
  } else {
    for (uint64_t i = 0; i < rest; ++i) add(code.litCodes[0], code.litLens[0]);
  }
  upZeroWords_.push_back(uint32_t(acc));
  upZeroTail_ = n;
}

// The block's tokens under its codes.  The bit writer is copied into a
// local so that it stays in registers through the loop.
void RunPngEncoder::writeTokens(BitPacker& packer, const BlockCode& code) {
  BitPacker bits = packer;
  // Each literal's code and length in one word.
  uint32_t literal[256];
  for (int i = 0; i < 256; ++i) literal[i] = uint32_t(code.litCodes[i]) | uint32_t(code.litLens[i]) << 16;
  for (const Token* tp = tokens_.get(), *end = tp + tokenCount_; tp != end; ++tp) {
    const Token& t = *tp;
    if (t.length == 0) {
      const uint32_t w = literal[t.value];
      bits.Put(w & 0xffffu, int(w >> 16));
      continue;
    }
    if (t.length == kUpZeroRow) {
      if (upZeroWords_.empty()) makeUpZeroRowBits(code);
      const size_t whole = upZeroWords_.size() - 1;
      for (uint32_t k = 0; k < t.repeat; ++k) {
        for (size_t i = 0; i < whole; ++i) bits.Put(upZeroWords_[i], 32);
        if (upZeroTail_) bits.Put(upZeroWords_[whole], upZeroTail_);
      }
      continue;
    }
    const int li = LengthIndex(t.length);
    uint32_t dExtra;
    int dBits;
    const int dc = DistanceCode(t.value, &dExtra, &dBits);
    // The token's bits: length code, its extra bits, distance code, extra.
    uint64_t v = code.litCodes[257 + li];
    int n = code.litLens[257 + li];
    v |= uint64_t(t.length - kLenBase[li]) << n;
    n += kLenExtra[li];
    v |= uint64_t(code.distCodes[dc]) << n;
    n += code.distLens[dc];
    v |= uint64_t(dExtra) << n;
    n += dBits;
    uint32_t rep = t.repeat;
    if (n <= 16 && rep >= uint32_t(32 / n)) {
      // Several copies per write: a long run costs a few operations per
      // 32 bits of output.
      const int per = 32 / n;
      uint64_t group = 0;
      for (int c = 0; c < per; ++c) group |= v << (c * n);
      for (; rep >= uint32_t(per); rep -= uint32_t(per)) bits.Put(group, per * n);
    }
    for (; rep > 0; --rep) {
      if (n <= 32) {
        bits.Put(v, n);
      } else {
        bits.Put(v & 0xffffffffu, 32);
        bits.Put(v >> 32, n - 32);
      }
    }
  }
  packer = bits;
}

void RunPngEncoder::writeBlock(bool last) {
  BlockCode code;
  buildCode(code);
  // Room for the whole block: the symbol counts times their code and extra
  // bits, and the largest header.
  uint64_t bound = kMaxHeaderBits + 64;
  for (int i = 0; i < 286; ++i)
    bound += uint64_t(litFreq_[i]) * (code.litLens[i] + (i >= 257 ? kLenExtra[i - 257] : 0));
  for (int i = 0; i < 30; ++i) bound += uint64_t(distFreq_[i]) * (code.distLens[i] + (i < 4 ? 0 : i / 2 - 1));
  reserveOut(size_t(bound / 8) + 16);

  BitPacker bits{out_.get() + outLen_, bits_, bitCount_};
  writeBlockHeader(bits, code, last);
  upZeroWords_.clear();  // made again under this block's codes when needed
  writeTokens(bits, code);
  bits.Put(code.litCodes[256], code.litLens[256]);
  bits_ = bits.acc;
  bitCount_ = bits.count;
  outLen_ = size_t(bits.op - out_.get());
  flushBytes();

  tokenCount_ = 0;
  std::fill(std::begin(litFreq_), std::end(litFreq_), 0u);
  std::fill(std::begin(distFreq_), std::end(distFreq_), 0u);
  if (outLen_ >= kChunkBytes) emitChunks(false);
}

bool RunPngEncoder::Finish(std::string* err) {
  flushPending();
  writeBlock(true);
  if (bitCount_ > 0) {  // pad the last byte
    putByte(uint8_t(bits_));
    bits_ = 0;
    bitCount_ = 0;
  }
  const uint32_t sum = adler_.Value();
  for (int shift = 24; shift >= 0; shift -= 8) putByte(uint8_t(sum >> shift));
  emitChunks(true);
  if (!failed_ && !WritePngChunk(*sink_, "IEND", nullptr, 0, &error_)) failed_ = true;
  if (failed_ && err) *err = error_;
  return !failed_;
}

}  // namespace plyframe
