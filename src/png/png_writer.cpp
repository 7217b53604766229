#include "png/png_writer.h"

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

#include "base/fd_io.h"
#include "png/deflate_bits.h"
#include "png/zlib_stream.h"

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
// The zlib stream's bytes, cut into IDAT chunks of up to kChunkBytes.  buf
// has 8 bytes in front of the data for length and type, 4 after for the CRC.
class IdatWriter : public DeflateOut {
 public:
  IdatWriter(PngSink& sink, uint8_t* buf, std::string* err)
      : DeflateOut(buf + 8, kChunkBytes), sink_(sink), buf_(buf), err_(err) {}

 private:
  bool Emit(uint8_t*, size_t n) override { return EmitChunk(sink_, "IDAT", buf_, uint32_t(n), err_); }
  PngSink& sink_;
  uint8_t* buf_;
  std::string* err_;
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

// igzip's level buffer size for a level 0..3 (none for 0).
size_t LevelBufferBytes(int level) {
  switch (level) {
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    default: return 0;
  }
}

// The signature and the IHDR chunk of a W x H truecolour image.
bool WriteHead(PngSink& sink, uint32_t W, uint32_t H, std::string* err) {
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
  return sink.Write(head, sizeof head, err);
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
  const size_t levelBytes = LevelBufferBytes(level);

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

  if (!WriteHead(sink, W, H, err)) return false;

  IdatWriter out(sink, b.out.get(), err);
  ZlibStream z(out, *b.stream, level, b.level.get(), levelBytes, b.rows.get(), batchBytes, err);
  if (!z.Begin()) return false;

  // Queues n background pixels (columns never written).
  auto queueBackground = [&](uint32_t n) -> bool {
    while (n > 0) {
      size_t room = 0;
      uint8_t* const d = z.Space(3, &room);
      if (!d) return false;
      const uint32_t count = uint32_t(std::min<size_t>(n, room / 3));
      std::memcpy(d, b.background.get(), size_t(count) * 3);
      z.Commit(d, size_t(count) * 3);
      n -= count;
    }
    return true;
  };

  // Each scanline that holds a lit pixel is queued as filter byte 0 and RGB,
  // split across batches when wider than one.  Black scanlines are handed
  // over as a zero run, black margins as zeros, which cost the checksum
  // nothing; with a black background only the lit part of the written span
  // is converted.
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
      z.ZeroRun(rowBytes);
      continue;
    }
    hi = std::max(hi, lo);
    if (!z.Zeros(1)) return false;  // filter byte: none
    if (!(zeroMargins ? z.Zeros(uint64_t(lo) * 3) : queueBackground(lo))) return false;
    for (uint32_t col = lo; col < hi;) {
      size_t room = 0;
      uint8_t* const from = z.Space(3, &room);
      if (!from) return false;
      const uint32_t count = uint32_t(std::min<size_t>(hi - col, room / 3));
      z.Commit(from, size_t(toRgb(from, reinterpret_cast<const uint8_t*>(px + col), count) - from));
      col += count;
    }
    if (!(zeroMargins ? z.Zeros(uint64_t(W - hi) * 3) : queueBackground(W - hi))) return false;
  }
  if (!z.Finish() || !out.Flush()) return false;
  uint8_t iend[12];
  return EmitChunk(sink, "IEND", iend, 0, err);
}

namespace {
// Gathers small writes (chunk heads and CRCs) before they reach the file.
struct BufferedFileSink : PngSink {
  int fd;
  int error = 0;  // of the failed write
  std::vector<uint8_t> buf;
  explicit BufferedFileSink(int f) : fd(f) { buf.reserve(64 * 1024); }
  bool Write(const uint8_t* data, size_t len, std::string* err) override {
    if (buf.size() + len > buf.capacity() && !Flush(err)) return false;
    if (len >= buf.capacity()) return Put(data, len, err);
    buf.insert(buf.end(), data, data + len);
    return true;
  }
  bool Flush(std::string* err) {
    const bool ok = Put(buf.data(), buf.size(), err);
    buf.clear();
    return ok;
  }
  bool Put(const uint8_t* data, size_t len, std::string* err) {
    if (WriteAll(fd, data, len, &error)) return true;
    if (err) *err = std::string("write failed: ") + std::strerror(error);
    return false;
  }
};
}  // namespace

bool WritePngFile(const std::string& filePath,
                  const std::function<bool(PngSink&, std::string*)>& encode, std::string* err) {
  const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    if (err) *err = std::string("cannot create file: ") + std::strerror(error);
    errno = error;
    return false;
  }
  BufferedFileSink sink(fd);
  bool ok = encode(sink, err) && sink.Flush(err);
  int error = sink.error;
  // A failed close can be the first sign of lost written data (full disk on a
  // network file system), so it counts as a failure.
  if (::close(fd) != 0 && ok) {
    error = errno;
    if (err) *err = std::string("close failed: ") + std::strerror(error);
    ok = false;
  }
  errno = ok ? 0 : error;
  return ok;
}

bool SaveToPngFile(const std::string& filePath, const RGBAImage& m, std::string* err) {
  return WritePngFile(filePath, [&](PngSink& sink, std::string* e) { return EncodePng(m, sink, e); }, err);
}

}  // namespace plyframe
