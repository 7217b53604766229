#include "render/png_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

namespace plyframe {

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// PNG's CRC-32 is the reflected IEEE CRC that gzip uses.
uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
  return crc32_gzip_refl(crc, const_cast<uint8_t*>(p), n);
}

// Writes one chunk whose data already sits at buf + 8, leaving room in front
// for length and type and 4 bytes after it for the CRC.
bool EmitChunk(PngSink& sink, const char type[4], uint8_t* buf, uint32_t len, std::string* err) {
  PutU32(buf, len);
  std::memcpy(buf + 4, type, 4);
  PutU32(buf + 8 + len, Crc(0, buf + 4, size_t(len) + 4));
  return sink.Write(buf, size_t(len) + 12, err);
}

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Deflate output per IDAT chunk, and the unfiltered RGB bytes fed per call.
constexpr size_t kChunkBytes = 256 * 1024;
constexpr size_t kBatchBytes = 192 * 1024;
// Runs of black scanlines at least this long (bytes of filter byte plus RGB)
// bypass igzip: each bypass costs igzip a block end and a new block with its
// own Huffman tables (some tens of microseconds and about a hundred bytes),
// while a shorter zero run costs igzip less than that to compress.
constexpr uint64_t kZeroRunMinBytes = 64 * 1024;

// zlib's Adler-32 of the uncompressed scanlines.  A zero byte leaves a
// unchanged and adds a to b, so a run of n zeros costs O(1).
struct Adler32 {
  static constexpr uint32_t kMod = 65521;
  uint32_t a = 1, b = 0;
  void Bytes(const uint8_t* p, size_t n) {
    if (n == 0) return;
    const uint32_t v = isal_adler32((b << 16) | a, p, n);
    a = v & 0xffff;
    b = v >> 16;
  }
  void Zeros(uint64_t n) { b = uint32_t((b + (n % kMod) * a) % kMod); }
  uint32_t Value() const { return (b << 16) | a; }
};

// The zlib stream's bytes, cut into IDAT chunks of up to kChunkBytes.  buf
// has 8 bytes in front of the data for length and type, 4 after for the CRC.
class IdatWriter {
 public:
  IdatWriter(PngSink& sink, uint8_t* buf, std::string* err) : sink_(sink), buf_(buf), err_(err) {}
  uint8_t* Cursor() { return buf_ + 8 + used_; }
  uint32_t Room() const { return uint32_t(kChunkBytes - used_); }
  bool HasData() const { return used_ > 0; }
  void Advance(size_t n) { used_ += n; }
  bool Flush() {
    if (used_ == 0) return true;
    const uint32_t n = uint32_t(used_);
    used_ = 0;
    return EmitChunk(sink_, "IDAT", buf_, n, err_);
  }
  bool Byte(uint8_t v) {
    if (used_ == kChunkBytes && !Flush()) return false;
    buf_[8 + used_++] = v;
    return true;
  }
  bool ZeroBytes(uint64_t n) {
    while (n > 0) {
      if (used_ == kChunkBytes && !Flush()) return false;
      const size_t k = size_t(std::min<uint64_t>(n, kChunkBytes - used_));
      std::memset(Cursor(), 0, k);
      used_ += k;
      n -= k;
    }
    return true;
  }

 private:
  PngSink& sink_;
  uint8_t* buf_;
  std::string* err_;
  size_t used_ = 0;
};

// Deflate's bit order: values least significant bit first, fewer than 8
// bits held between calls.
class BitWriter {
 public:
  explicit BitWriter(IdatWriter& out) : out_(out) {}
  // n <= 32
  bool Put(uint32_t v, int n) {
    bits_ |= uint64_t(v) << count_;
    count_ += n;
    while (count_ >= 8) {
      if (!out_.Byte(uint8_t(bits_))) return false;
      bits_ >>= 8;
      count_ -= 8;
    }
    return true;
  }
  bool Zeros(uint64_t n) {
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
  bool AlignToByte() {
    if (count_ == 0) return true;
    const uint8_t v = uint8_t(bits_);
    bits_ = 0;
    count_ = 0;
    return out_.Byte(v);
  }

 private:
  IdatWriter& out_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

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
  // Writes a block holding n >= 1 zero bytes; a block that is not the last
  // is followed by an empty stored block, leaving the stream byte-aligned
  // for the next igzip block.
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

  // Canonical codes for the given lengths, bit-reversed for LSB-first output.
  static void Canonical(const uint8_t* lens, int n, uint16_t* codes) {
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

  ZeroRunCode() {
    uint8_t lens[kLitLen + kDist] = {};
    lens[0] = 2;
    lens[256] = 3;
    for (int s = 257; s <= 260; ++s) lens[s] = 7;
    for (int s = 261; s <= 284; ++s) lens[s] = 8;
    lens[285] = 1;
    lens[kLitLen] = lens[kLitLen + 1] = 1;  // distance codes 0 and 1
    Canonical(lens, kLitLen, litCode_);
    uint16_t distCode[kDist];
    Canonical(lens + kLitLen, kDist, distCode);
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
    Canonical(clLens, 19, clCode);
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 19;
    while (clLens[kOrder[hclen - 1]] == 0) --hclen;
    header_.push_back({2, 2});                  // dynamic Huffman
    header_.push_back({kLitLen - 257, 5});      // HLIT
    header_.push_back({kDist - 1, 5});          // HDIST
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

// Encoder memory, kept per thread and reused from frame to frame (render
// workers run on reused threads): about 1 MB, grown only for larger needs.
struct Scratch {
  std::unique_ptr<uint8_t[]> out, rows, level;
  std::unique_ptr<uint8_t[]> background;  // RGB bytes of background pixels
  std::unique_ptr<isal_zstream> stream;
  size_t rowsCap = 0, levelCap = 0, backgroundCap = 0;

  bool Reserve(size_t rowsBytes, size_t levelBytes, size_t backgroundBytes) {
    auto grow = [](std::unique_ptr<uint8_t[]>& p, size_t& cap, size_t want) {
      if (cap >= want) return true;
      p.reset(new (std::nothrow) uint8_t[want]);
      cap = p ? want : 0;
      return p != nullptr;
    };
    if (!out) out.reset(new (std::nothrow) uint8_t[kChunkBytes + 12]);
    if (!stream) stream.reset(new (std::nothrow) isal_zstream);
    return out && stream && grow(rows, rowsCap, rowsBytes) && grow(level, levelCap, levelBytes) &&
           grow(background, backgroundCap, backgroundBytes);
  }
};

// Lit pixels: any non-zero red, green or blue byte (alpha is ignored).
constexpr uint32_t kRgbBits = 0x00ffffffu;  // R, G, B bytes of a word on a little-endian host
static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian");

// Index of the first lit pixel of row[0..w), or w when none is.
uint32_t FirstLit(const uint32_t* row, uint32_t w) {
  uint32_t c = 0;
#if defined(__SSE2__)
  const __m128i rgb = _mm_set1_epi32(int(kRgbBits)), zero = _mm_setzero_si128();
  for (; c + 16 <= w; c += 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(row + c);
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                   _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, rgb), zero)) != 0xffff) break;
  }
#endif
  for (; c < w; ++c)
    if (row[c] & kRgbBits) return c;
  return w;
}

// One past the last lit pixel of row[0..w); w > 0 and row holds a lit pixel.
uint32_t EndLit(const uint32_t* row, uint32_t w) {
  uint32_t c = w;
#if defined(__SSE2__)
  const __m128i rgb = _mm_set1_epi32(int(kRgbBits)), zero = _mm_setzero_si128();
  for (; c >= 16; c -= 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(row + c - 16);
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                   _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, rgb), zero)) != 0xffff) break;
  }
#endif
  for (; c > 0; --c)
    if (row[c - 1] & kRgbBits) return c;
  return 0;
}

// RGBA to RGB for n pixels.  Writes up to 16 bytes past d + 3n - 1 (the
// batch keeps that much spare room); returns d + 3n.
uint8_t* ToRgbPlain(uint8_t* d, const uint8_t* p, uint32_t n) {
  // Four bytes per pixel are copied and the pointer advances by three: the
  // alpha byte lands where the next byte is written (or in the spare room).
  for (uint32_t c = 0; c < n; ++c, d += 3, p += 4) std::memcpy(d, p, 4);
  return d;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("ssse3"))) uint8_t* ToRgbSsse3(uint8_t* d, const uint8_t* p, uint32_t n) {
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t c = 0;
  for (; c + 4 <= n; c += 4, d += 12, p += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pick));
  return ToRgbPlain(d, p, n - c);
}
#endif

using ToRgbFn = uint8_t* (*)(uint8_t*, const uint8_t*, uint32_t);
ToRgbFn ChooseToRgb() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("ssse3")) return ToRgbSsse3;
#endif
  return ToRgbPlain;
}

}  // namespace

bool EncodePng(const RGBAImage& m, PngSink& sink, std::string* err, int level) {
  if (m.Empty()) {
    if (err) *err = "image has no pixels";
    return false;
  }
  const uint32_t W = uint32_t(m.Width), H = uint32_t(m.Height);
  const size_t rowBytes = 1 + size_t(W) * 3;  // filter byte 0, then RGB
  const size_t batchBytes = std::min(kBatchBytes, rowBytes * H);
  static const ToRgbFn toRgb = ChooseToRgb();
  if (level < 0 || level > 3) level = kPngDeflateLevel;
  size_t levelBytes = 0;
  switch (level) {
    case 1: levelBytes = ISAL_DEF_LVL1_DEFAULT; break;
    case 2: levelBytes = ISAL_DEF_LVL2_DEFAULT; break;
    case 3: levelBytes = ISAL_DEF_LVL3_DEFAULT; break;
    default: break;
  }

  thread_local Scratch b;
  // The row batch has 16 spare bytes: pixels are moved in groups of 4 or 16
  // bytes that may reach past the last one converted.  The background bytes
  // (RGB of background pixels, for columns never written) are one batch's
  // worth at most.
  const size_t bgPixels = std::min<size_t>(W, batchBytes / 3);
  if (!b.Reserve(batchBytes + 16, std::max<size_t>(levelBytes, 1), bgPixels * 3 + 1)) {
    if (err) *err = "out of memory";
    return false;
  }

  for (size_t c = 0; c < bgPixels; ++c) std::memcpy(b.background.get() + c * 3, &m.background, 4);
  const uint8_t* bg = reinterpret_cast<const uint8_t*>(&m.background);
  const bool blackBackground = bg[0] == 0 && bg[1] == 0 && bg[2] == 0;

  uint8_t head[8 + 12 + 13];
  std::memcpy(head, kSignature, 8);
  uint8_t* ihdr = head + 8;
  PutU32(ihdr + 8, W);
  PutU32(ihdr + 12, H);
  ihdr[16] = 8;  // bits per sample
  ihdr[17] = 2;  // truecolour
  ihdr[18] = 0;  // deflate
  ihdr[19] = 0;  // adaptive filtering (every row uses filter 0)
  ihdr[20] = 0;  // no interlace
  PutU32(ihdr, 13);
  std::memcpy(ihdr + 4, "IHDR", 4);
  PutU32(ihdr + 21, Crc(0, ihdr + 4, 17));
  if (!sink.Write(head, sizeof head, err)) return false;

  // One zlib stream: our own header and Adler-32 around raw deflate blocks.
  // igzip writes the blocks of the scanlines that hold pixels; long runs of
  // black scanlines become blocks of our own (ZeroRunCode).  Before such a
  // block igzip ends its block with a full flush, which also drops its
  // history, so none of its later matches reach back across bytes it has
  // not seen.
  IdatWriter out(sink, b.out.get(), err);
  BitWriter bits(out);
  Adler32 adler;
  if (!out.Byte(0x78) || !out.Byte(0x01)) return false;  // 32 KiB window, fastest

  isal_zstream& s = *b.stream;
  isal_deflate_init(&s);
  s.gzip_flag = IGZIP_DEFLATE;
  s.level = uint32_t(level);
  s.level_buf = levelBytes ? b.level.get() : nullptr;
  s.level_buf_size = uint32_t(levelBytes);

  uint8_t* const batch = b.rows.get();
  uint8_t* const batchEnd = batch + batchBytes;
  uint8_t* d = batch;           // end of the bytes queued for igzip
  bool igzipOpen = false;       // igzip holds input not yet flushed to a block end

  // Hands the queued bytes to igzip.  flush is NO_FLUSH, or FULL_FLUSH to end
  // the current block byte-aligned with history dropped; last ends the stream.
  auto feed = [&](int flush, bool last) -> bool {
    s.next_in = batch;
    s.avail_in = uint32_t(d - batch);
    s.flush = uint16_t(flush);
    s.end_of_stream = last ? 1 : 0;
    for (;;) {
      if (out.Room() == 0 && !out.Flush()) return false;
      s.next_out = out.Cursor();
      s.avail_out = out.Room();
      const uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
      const int ret = isal_deflate(&s);
      out.Advance(outBefore - s.avail_out);
      if (ret != COMP_OK) {
        if (err) *err = "deflate failed (igzip error " + std::to_string(ret) + ")";
        return false;
      }
      const int state = s.internal_state.state;
      bool done;
      if (last) {
        done = state == ZSTATE_END;
      } else if (flush != NO_FLUSH) {
        done = s.avail_in == 0 && (state == ZSTATE_NEW_HDR || s.avail_out != 0);
      } else {
        done = s.avail_in == 0;
      }
      if (done) break;
      if (s.avail_in == inBefore && s.avail_out == outBefore) {
        // The encoder may want more output room than is left: hand over what
        // it has written; with an empty buffer and still no progress, give up.
        if (!out.HasData()) {
          if (err) *err = "deflate made no progress";
          return false;
        }
        if (!out.Flush()) return false;
      }
    }
    d = batch;
    igzipOpen = flush == NO_FLUSH && !last;
    return true;
  };
  // Queues n zero bytes for igzip.
  auto queueZeros = [&](uint64_t n) -> bool {
    adler.Zeros(n);
    while (n > 0) {
      if (d == batchEnd && !feed(NO_FLUSH, false)) return false;
      const size_t k = size_t(std::min<uint64_t>(n, uint64_t(batchEnd - d)));
      std::memset(d, 0, k);
      d += k;
      n -= k;
    }
    return true;
  };
  // Black scanlines seen and not yet written, in bytes.
  uint64_t zeroRun = 0;
  // Writes the pending zero run: as a block of our own when long, else
  // through igzip.  last: the run ends the image.
  auto endZeroRun = [&](bool last) -> bool {
    const uint64_t n = zeroRun;
    zeroRun = 0;
    if (n < kZeroRunMinBytes) {
      if (!queueZeros(n)) return false;
      return !last || feed(NO_FLUSH, true);
    }
    if ((igzipOpen || d != batch) && !feed(FULL_FLUSH, false)) return false;
    adler.Zeros(n);
    return ZeroRunCode::Get().Write(bits, n, last);
  };

  // Queues n background pixels (columns never written) for igzip.
  auto queueBackground = [&](uint32_t n) -> bool {
    while (n > 0) {
      if (d + 3 > batchEnd && !feed(NO_FLUSH, false)) return false;
      const uint32_t count = uint32_t(std::min<size_t>(n, size_t(batchEnd - d) / 3));
      std::memcpy(d, b.background.get(), size_t(count) * 3);
      adler.Bytes(d, size_t(count) * 3);
      d += size_t(count) * 3;
      n -= count;
    }
    return true;
  };

  // Each scanline that holds a lit pixel is queued as filter byte 0 and RGB,
  // split across batches when wider than one.  Black margins are queued as
  // zeros, which cost the checksum nothing; with a black background only
  // the lit part of the written span is converted.
  for (uint32_t row = 0; row < H; ++row) {
    const RGBAImage::ColumnSpan span = m.RowSpan(int32_t(row));
    const uint32_t* const px = m.Row(int32_t(row));
    uint32_t lo = uint32_t(std::max(span.lo, 0)), hi = uint32_t(std::max(span.hi, span.lo));
    // Margins outside [lo, hi) are black when the background is, or when
    // the span is the whole row and trimming finds them black.
    const bool zeroMargins = blackBackground || (lo == 0 && hi == W);
    if (zeroMargins && lo < hi) {
      lo += FirstLit(px + lo, hi - lo);
      if (lo < hi) hi = lo + EndLit(px + lo, hi - lo);
    }
    if (lo >= hi && zeroMargins) {
      zeroRun += rowBytes;
      continue;
    }
    hi = std::max(hi, lo);
    if (zeroRun > 0 && !endZeroRun(false)) return false;
    if (!queueZeros(1)) return false;  // filter byte: none
    if (!(zeroMargins ? queueZeros(uint64_t(lo) * 3) : queueBackground(lo))) return false;
    for (uint32_t col = lo; col < hi;) {
      if (d + 3 > batchEnd && !feed(NO_FLUSH, false)) return false;
      uint8_t* const from = d;
      const uint32_t count = uint32_t(std::min<size_t>(hi - col, size_t(batchEnd - from) / 3));
      d = toRgb(from, reinterpret_cast<const uint8_t*>(px + col), count);
      adler.Bytes(from, size_t(d - from));
      col += count;
    }
    if (!(zeroMargins ? queueZeros(uint64_t(W - hi) * 3) : queueBackground(W - hi))) return false;
  }
  if (zeroRun > 0) {
    if (!endZeroRun(true)) return false;
  } else if (!feed(NO_FLUSH, true)) {
    return false;
  }
  const uint32_t sum = adler.Value();
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!out.Byte(uint8_t(sum >> shift))) return false;
  if (!out.Flush()) return false;
  uint8_t iend[12];
  return EmitChunk(sink, "IEND", iend, 0, err);
}

namespace {
struct FdSink : PngSink {
  int fd;
  int error = 0;  // of the failed write
  explicit FdSink(int f) : fd(f) {}
  bool Write(const uint8_t* data, size_t len, std::string* err) override {
    while (len > 0) {
      const ssize_t w = ::write(fd, data, len);
      if (w < 0) {
        if (errno == EINTR) continue;
        error = errno;
        if (err) *err = std::string("write failed: ") + std::strerror(errno);
        return false;
      }
      data += w;
      len -= size_t(w);
    }
    return true;
  }
};
}  // namespace

bool SaveToPngFile(const std::string& filePath, const RGBAImage& m, std::string* err) {
  const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (err) *err = std::string("cannot create file: ") + std::strerror(error);
    errno = error;
    return false;
  }
  FdSink sink(fd);
  bool ok = EncodePng(m, sink, err);
  int error = sink.error;
  // A failed close can be the first sign of lost written data (full disk on a
  // network file system), so it counts as a failure.
  if (::close(fd) != 0 && ok) {
    error = errno;
    if (err) *err = std::string("close failed: ") + std::strerror(errno);
    ok = false;
  }
  errno = ok ? 0 : error;
  return ok;
}

}  // namespace plyframe
