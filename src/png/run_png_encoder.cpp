#include "png/run_png_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "png/deflate_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plyframe {

namespace {

constexpr uint32_t kAdlerMod = 65521;
// Tokens per deflate block: each block gets tables fitted to its symbols.
constexpr size_t kBlockTokens = 1 << 15;
// Compressed bytes per IDAT chunk.
constexpr size_t kChunkBytes = 256 * 1024;
constexpr uint32_t kRgbBits = 0x00ffffffu;  // R, G, B bytes of a word on a little-endian host
static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian");

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Length symbol index (0..28, for symbols 257..285) of every match length.
struct LengthTable {
  uint8_t index[259] = {};
  LengthTable() {
    for (int i = 0; i < 28; ++i)
      for (int l = kLenBase[i]; l < kLenBase[i] + (1 << kLenExtra[i]) && l < 258; ++l) index[l] = uint8_t(i);
    index[258] = 28;
  }
};
const LengthTable kLengths;

// Distance code, extra bits and their value of a distance 1..32768.
int DistanceCode(uint32_t d, uint32_t* extra, int* extraBits) {
  if (d <= 4) {
    *extra = 0;
    *extraBits = 0;
    return int(d - 1);
  }
  const int hb = 31 - std::countl_zero(d - 1);
  *extraBits = hb - 1;
  *extra = (d - 1) & ((1u << (hb - 1)) - 1);
  return 2 * hb + int(((d - 1) >> (hb - 1)) & 1);
}

// Huffman code lengths for freq[0..n), none above limit.  Symbols with a
// zero count get length 0; the caller makes sure at least two counts are
// non-zero, so the code is complete; n is at most 286 (deflate's largest
// alphabet).  The leaves are sorted by count (then
// symbol) and merged with the two-queue method: internal nodes are made in
// order of weight, so the lighter of the two queue fronts is always the next
// node, with ties going to the leaf.
void CodeLengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  constexpr int kMax = 286;
  uint64_t f[kMax];
  for (int i = 0; i < n; ++i) f[i] = freq[i];
  for (int shift = 0;; ++shift) {
    int leaf[kMax];
    int m = 0;
    for (int i = 0; i < n; ++i)
      if (f[i] != 0) leaf[m++] = i;
    std::fill(lens, lens + n, 0);
    if (m == 1) {
      lens[leaf[0]] = 1;
      return;
    }
    std::sort(leaf, leaf + m, [&](int a, int b) { return f[a] != f[b] ? f[a] < f[b] : a < b; });
    // Internal node k: its weight and parent (an internal node index).
    uint64_t weight[kMax];
    int parent[kMax];
    int leafParent[kMax];
    int nextLeaf = 0, nextNode = 0, made = 0;
    auto take = [&](uint64_t* w) -> int {  // >= 0: leaf position, < 0: ~internal node
      if (nextLeaf < m && (nextNode >= made || f[leaf[nextLeaf]] <= weight[nextNode])) {
        *w = f[leaf[nextLeaf]];
        return nextLeaf++;
      }
      *w = weight[nextNode];
      return ~nextNode++;
    };
    while (made < m - 1) {
      uint64_t wa, wb;
      const int a = take(&wa), b = take(&wb);
      for (int c : {a, b}) {
        if (c >= 0) leafParent[c] = made;
        else parent[~c] = made;
      }
      weight[made] = wa + wb;
      parent[made] = -1;
      ++made;
    }
    // Depth of each internal node: parents are made after their children.
    int depth[kMax];
    for (int k = made; k-- > 0;) depth[k] = parent[k] < 0 ? 0 : depth[parent[k]] + 1;
    int maxLen = 0;
    for (int j = 0; j < m; ++j) {
      lens[leaf[j]] = uint8_t(depth[leafParent[j]] + 1);
      maxLen = std::max(maxLen, int(lens[leaf[j]]));
    }
    if (maxLen <= limit) return;
    // Too deep: flatten the counts and build again.
    for (int i = 0; i < n; ++i)
      if (freq[i] != 0) f[i] = (uint64_t(freq[i]) >> (shift + 1)) + 1;
  }
}

// At least two symbols with a count, so that every Huffman code is complete.
void KeepTwoSymbols(uint32_t* freq, int a, int b) {
  if (freq[a] == 0) freq[a] = 1;
  if (freq[b] == 0) freq[b] = 1;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool WriteChunk(PngSink& sink, const char type[4], const uint8_t* data, size_t len, std::string* err) {
  uint8_t head[8];
  PutU32(head, uint32_t(len));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = crc32_gzip_refl(0, head + 4, 4);
  if (len) crc = crc32_gzip_refl(crc, const_cast<uint8_t*>(data), len);
  uint8_t tail[4];
  PutU32(tail, crc);
  return sink.Write(head, 8, err) && (len == 0 || sink.Write(data, len, err)) && sink.Write(tail, 4, err);
}

}  // namespace

bool RunPngEncoder::Begin(PngSink& sink, uint32_t width, uint32_t height, std::string* err) {
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) {
    if (err) *err = "image has no pixels";
    return false;
  }
  sink_ = &sink;
  error_.clear();
  failed_ = false;
  pos_ = 0;
  history_ = 0;
  adlerA_ = 1;
  adlerB_ = 0;
  pendingDistance_ = 0;
  pendingLength_ = 0;
  repeatDistance_ = 0;
  tokens_.clear();
  std::fill(std::begin(litFreq_), std::end(litFreq_), 0u);
  std::fill(std::begin(distFreq_), std::end(distFreq_), 0u);
  outLen_ = 0;
  bits_ = 0;
  bitCount_ = 0;
  width_ = width;

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t ihdr[13];
  PutU32(ihdr, width);
  PutU32(ihdr + 4, height);
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (a filter type per row)
  ihdr[12] = 0;  // no interlace
  if (!sink.Write(kSignature, 8, err) || !WriteChunk(sink, "IHDR", ihdr, 13, err)) return false;
  putByte(0x78);  // 32 KiB window
  putByte(0x01);
  return true;
}

void RunPngEncoder::literalToken(uint8_t v) {
  tokens_.push_back({1, 0, v});
  ++litFreq_[v];
  if (tokens_.size() >= kBlockTokens) writeBlock(false);
}

void RunPngEncoder::matchToken(uint32_t length, uint32_t distance, uint32_t repeat) {
  tokens_.push_back({repeat, uint16_t(length), uint16_t(distance)});
  litFreq_[257 + kLengths.index[length]] += repeat;
  uint32_t extra;
  int extraBits;
  distFreq_[DistanceCode(distance, &extra, &extraBits)] += repeat;
  if (tokens_.size() >= kBlockTokens) writeBlock(false);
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
    flushPending();
    literalToken(v);
  }
  history_ = (history_ << 8) | v;
  ++pos_;
  adlerA_ += v;
  if (adlerA_ >= kAdlerMod) adlerA_ -= kAdlerMod;
  adlerB_ += adlerA_;
  if (adlerB_ >= kAdlerMod) adlerB_ -= kAdlerMod;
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
  // The repeated pattern p[0..d): the bytes at distances d, d - 1, ..., 1.
  uint8_t p[8];
  uint64_t sum = 0, weighted = 0;
  for (uint32_t j = 0; j < distance; ++j) {
    p[j] = byteAt(distance - j);
    sum += p[j];
    weighted += uint64_t(distance - j) * p[j];
  }
  // Adler-32 over k whole periods in closed form, then the rest byte by byte.
  const uint64_t k = n / distance, r = n % distance;
  const uint64_t km = k % kAdlerMod, pairs = (k % 2 == 0 ? (k / 2) * (k - 1) : k * ((k - 1) / 2)) % kAdlerMod;
  uint64_t a = adlerA_, b = adlerB_;
  b = (b + km * (uint64_t(distance) * a % kAdlerMod) + km * (weighted % kAdlerMod) +
       (uint64_t(distance) * sum % kAdlerMod) * pairs) %
      kAdlerMod;
  a = (a + km * (sum % kAdlerMod)) % kAdlerMod;
  for (uint64_t j = 0; j < r; ++j) {
    a = (a + p[j]) % kAdlerMod;
    b = (b + a) % kAdlerMod;
  }
  adlerA_ = uint32_t(a);
  adlerB_ = uint32_t(b);
  // The history ends with the copy's last (up to eight) bytes.
  for (uint64_t i = n > 8 ? n - 8 : 0; i < n; ++i) history_ = (history_ << 8) | p[i % distance];
  pos_ += n;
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
  if (litFreq_[257 + kLengths.index[258]] > (1u << 30)) writeBlock(false);
  if (!tokens_.empty() && tokens_.back().length == kUpZeroRow) {
    ++tokens_.back().repeat;
  } else {
    tokens_.push_back({1, kUpZeroRow, 0});
  }
  const uint64_t zeros = 3 * uint64_t(width_);
  const uint64_t full = (zeros - 1) / 258, rest = (zeros - 1) % 258;
  ++litFreq_[2];
  ++litFreq_[0];
  litFreq_[257 + kLengths.index[258]] += uint32_t(full);
  distFreq_[0] += uint32_t(full);
  if (rest >= 3) {
    ++litFreq_[257 + kLengths.index[rest]];
    ++distFreq_[0];
  } else {
    litFreq_[0] += uint32_t(rest);
  }
  // The stream so far: one byte 2, then the zeros.
  adlerA_ += 2;
  if (adlerA_ >= kAdlerMod) adlerA_ -= kAdlerMod;
  adlerB_ = uint32_t((adlerB_ + uint64_t(adlerA_) * ((zeros + 1) % kAdlerMod)) % kAdlerMod);
  history_ = (history_ << 8) | 2;
  for (uint64_t i = 0; i < std::min<uint64_t>(zeros, 8); ++i) history_ <<= 8;
  pos_ += 1 + zeros;
  if (tokens_.size() >= kBlockTokens) writeBlock(false);
}

void RunPngEncoder::Run(uint32_t pixel, uint64_t count) {
  if (count == 0) return;
  const uint8_t r = uint8_t(pixel), g = uint8_t(pixel >> 8), b = uint8_t(pixel >> 16);
  if (r == g && g == b) {
    if (pos_ >= 1 && byteAt(1) == r) {
      copy(1, 3 * count);
    } else {
      emitByte(r);
      copy(1, 3 * count - 1);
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
  if ((first & kRgbBits) == (second & kRgbBits)) return Run(first, count);
  const uint32_t pair[2] = {first, second};
  if (count < 4) {
    for (uint64_t i = 0; i < count; ++i) Pixels(&pair[i & 1], 1);
    return;
  }
  Pixels(pair, 2);
  copy(6, 3 * count - 6);
}

void RunPngEncoder::Pixels(const uint32_t* px, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = px[i];
    emitByte(uint8_t(v));
    emitByte(uint8_t(v >> 8));
    emitByte(uint8_t(v >> 16));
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
    if (!WriteChunk(*sink_, "IDAT", out_.get() + done, n, &error_)) {
      failed_ = true;
      outLen_ = 0;
      return;
    }
    done += n;
  }
  if (done) std::memmove(out_.get(), out_.get() + done, outLen_ - done);
  outLen_ -= done;
}

void RunPngEncoder::writeBlock(bool last) {
  litFreq_[256] = 1;  // end of block
  KeepTwoSymbols(litFreq_, 0, 256);
  KeepTwoSymbols(distFreq_, 0, 1);
  uint8_t lens[286 + 30];
  uint8_t* const litLens = lens;
  uint8_t* const distLens = lens + 286;
  CodeLengths(litFreq_, 286, 15, litLens);
  CodeLengths(distFreq_, 30, 15, distLens);
  uint16_t litCodes[286] = {}, distCodes[30] = {};
  CanonicalCodes(litLens, 286, litCodes);
  CanonicalCodes(distLens, 30, distCodes);
  int hlit = 286, hdist = 30;
  while (hlit > 257 && litLens[hlit - 1] == 0) --hlit;
  while (hdist > 1 && distLens[hdist - 1] == 0) --hdist;

  // The code lengths, run-length coded with symbols 16, 17 and 18.
  uint8_t all[286 + 30];
  std::memcpy(all, litLens, size_t(hlit));
  std::memcpy(all + hlit, distLens, size_t(hdist));
  const int total = hlit + hdist;
  struct ClSym {
    uint8_t sym, extra;
  };
  std::vector<ClSym> cl;
  uint32_t clFreq[19] = {};
  for (int i = 0; i < total;) {
    const uint8_t v = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const int k = std::min(run, 138);
        cl.push_back({18, uint8_t(k - 11)});
        run -= k;
      }
      if (run >= 3) {
        cl.push_back({17, uint8_t(run - 3)});
        run = 0;
      }
    } else {
      cl.push_back({v, 0});
      --run;
      while (run >= 3) {
        const int k = std::min(run, 6);
        cl.push_back({16, uint8_t(k - 3)});
        run -= k;
      }
    }
    for (; run > 0; --run) cl.push_back({v, 0});
  }
  for (const ClSym& s : cl) ++clFreq[s.sym];
  // Two symbols at least; an unused one costs nothing but a 3-bit length.
  int used = 0;
  for (uint32_t f : clFreq) used += f != 0;
  if (used < 2) {
    for (int s = 0; s < 19 && used < 2; ++s)
      if (clFreq[s] == 0) {
        clFreq[s] = 1;
        ++used;
      }
  }
  uint8_t clLens[19];
  CodeLengths(clFreq, 19, 7, clLens);
  uint16_t clCodes[19] = {};
  CanonicalCodes(clLens, 19, clCodes);
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int hclen = 19;
  while (hclen > 4 && clLens[kOrder[hclen - 1]] == 0) --hclen;

  // Room for the whole block: the symbol counts times their code and most
  // extra bits, and the header.
  {
    uint64_t bits = 17 + 3 * 19 + 14 * uint64_t(cl.size()) + 64;
    for (int i = 0; i < 286; ++i)
      bits += uint64_t(litFreq_[i]) * (litLens[i] + (i >= 257 ? kLenExtra[i - 257] : 0));
    for (int i = 0; i < 30; ++i) bits += uint64_t(distFreq_[i]) * (distLens[i] + (i < 4 ? 0 : i / 2 - 1));
    reserveOut(size_t(bits / 8) + 16);
  }
  // The bit writer's state in locals, so that it stays in registers.
  uint8_t* op = out_.get() + outLen_;
  uint64_t acc = bits_;
  int count = bitCount_;
  auto put = [&](uint64_t v, int n) {  // the n <= 32 low bits of v
    acc |= v << count;
    count += n;
    if (count >= 32) {
      const uint32_t w = uint32_t(acc);
      std::memcpy(op, &w, 4);
      op += 4;
      acc >>= 32;
      count -= 32;
    }
  };
  put(last ? 1 : 0, 1);
  put(2, 2);  // dynamic Huffman
  put(uint32_t(hlit - 257), 5);
  put(uint32_t(hdist - 1), 5);
  put(uint32_t(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) put(clLens[kOrder[i]], 3);
  static constexpr int kClExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
  for (const ClSym& s : cl) {
    put(clCodes[s.sym], clLens[s.sym]);
    if (kClExtra[s.sym]) put(s.extra, kClExtra[s.sym]);
  }

  // The bits of one UpZeroRow, made when the block holds one.
  std::vector<uint32_t> rowWords;
  int rowTail = 0;  // bits in the last word
  auto makeRow = [&] {
    uint64_t rowAcc = 0;
    int n = 0;
    auto add = [&](uint32_t v, int len) {
      rowAcc |= uint64_t(v) << n;
      n += len;
      if (n >= 32) {
        rowWords.push_back(uint32_t(rowAcc));
        rowAcc >>= 32;
        n -= 32;
      }
    };
    uint32_t dExtra;
    int dBits;
    const int dc = DistanceCode(1, &dExtra, &dBits);
    auto match = [&](uint32_t len) {
      const int li = kLengths.index[len];
      add(litCodes[257 + li], litLens[257 + li]);
      if (kLenExtra[li]) add(len - kLenBase[li], kLenExtra[li]);
      add(distCodes[dc], distLens[dc]);
    };
    const uint64_t zeros = 3 * uint64_t(width_);
    const uint64_t full = (zeros - 1) / 258, rest = (zeros - 1) % 258;
    add(litCodes[2], litLens[2]);
    add(litCodes[0], litLens[0]);
    for (uint64_t i = 0; i < full; ++i) match(258);
    if (rest >= 3) match(uint32_t(rest));
    else
      for (uint64_t i = 0; i < rest; ++i) add(litCodes[0], litLens[0]);
    rowWords.push_back(uint32_t(rowAcc));
    rowTail = n;
  };
  for (const Token& t : tokens_) {
    if (t.length == 0) {
      put(litCodes[t.value], litLens[t.value]);
      continue;
    }
    if (t.length == kUpZeroRow) {
      if (rowWords.empty()) makeRow();
      const size_t whole = rowWords.size() - 1;
      for (uint32_t k = 0; k < t.repeat; ++k) {
        for (size_t i = 0; i < whole; ++i) put(rowWords[i], 32);
        if (rowTail) put(rowWords[whole], rowTail);
      }
      continue;
    }
    const int li = kLengths.index[t.length];
    uint32_t dExtra;
    int dBits;
    const int dc = DistanceCode(t.value, &dExtra, &dBits);
    // The token's bits: length code, its extra bits, distance code, extra.
    uint64_t v = litCodes[257 + li];
    int n = litLens[257 + li];
    v |= uint64_t(t.length - kLenBase[li]) << n;
    n += kLenExtra[li];
    v |= uint64_t(distCodes[dc]) << n;
    n += distLens[dc];
    v |= uint64_t(dExtra) << n;
    n += dBits;
    uint32_t rep = t.repeat;
    if (n <= 16 && rep > 1) {
      // Several copies per write: a long run costs a few operations per
      // 32 bits of output.
      const int per = 32 / n;
      uint64_t group = 0;
      for (int c = 0; c < per; ++c) group |= v << (c * n);
      for (; rep >= uint32_t(per); rep -= uint32_t(per)) put(group, per * n);
    }
    for (; rep > 0; --rep) {
      if (n <= 32) {
        put(v, n);
      } else {
        put(v & 0xffffffffu, 32);
        put(v >> 32, n - 32);
      }
    }
  }
  put(litCodes[256], litLens[256]);
  bits_ = acc;
  bitCount_ = count;
  outLen_ = size_t(op - out_.get());
  flushBytes();

  tokens_.clear();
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
  const uint32_t sum = (adlerB_ << 16) | adlerA_;
  for (int shift = 24; shift >= 0; shift -= 8) putByte(uint8_t(sum >> shift));
  emitChunks(true);
  if (!failed_ && !WriteChunk(*sink_, "IEND", nullptr, 0, &error_)) failed_ = true;
  if (failed_ && err) *err = error_;
  return !failed_;
}

namespace {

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

bool EncodeRunPng(const RGBAImage& m, PngSink& sink, std::string* err) {
  if (m.Empty()) {
    if (err) *err = "image has no pixels";
    return false;
  }
  thread_local RunPngEncoder enc;
  const uint32_t W = uint32_t(m.Width), H = uint32_t(m.Height);
  if (!enc.Begin(sink, W, H, err)) return false;
  uint32_t aboveLo = 0, aboveHi = 0;
  for (uint32_t r = 0; r < H; ++r) {
    const RGBAImage::ColumnSpan span = m.RowSpan(int32_t(r));
    const uint32_t lo = uint32_t(std::clamp(span.lo, 0, int32_t(W)));
    const uint32_t hi = std::max(lo, uint32_t(std::clamp(span.hi, 0, int32_t(W))));
    if (lo >= hi) {
      enc.BeginRow();
      enc.Run(m.background, W);
      aboveLo = aboveHi = 0;
      continue;
    }
    const uint32_t* px = m.Row(int32_t(r));
    // A written row equal to the one above (inside a solid area) is Up
    // filtered: one run of zeros.
    if (r > 0 && lo == aboveLo && hi == aboveHi &&
        std::memcmp(px + lo, m.Row(int32_t(r - 1)) + lo, size_t(hi - lo) * sizeof(uint32_t)) == 0) {
      enc.UpZeroRow();
      continue;
    }
    aboveLo = lo;
    aboveHi = hi;
    enc.BeginRow();
    enc.Run(m.background, lo);
    size_t c = lo;
    while (c < hi) {
      const size_t left = hi - c;
      const size_t same = 1 + EqualRun(px + c + 1, left - 1, px[c]);
      if (same >= kMinRun) {
        enc.Run(px[c], same);
        c += same;
        continue;
      }
      const size_t alt = AlternatingRun(px + c, left);
      if (alt >= kMinAlternating) {
        enc.Alternating(px[c], px[c + 1], alt);
        c += alt;
        continue;
      }
      enc.Pixels(px + c, 1);
      ++c;
    }
    enc.Run(m.background, W - hi);
  }
  return enc.Finish(err);
}

bool SaveRunPngFile(const std::string& filePath, const RGBAImage& m, std::string* err) {
  return WritePngFile(filePath, [&](PngSink& sink, std::string* e) { return EncodeRunPng(m, sink, e); }, err);
}

}  // namespace plyframe
