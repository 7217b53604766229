#include "render/png_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

struct Buffers {
  std::unique_ptr<uint8_t[]> out, rows, level;
  std::unique_ptr<uint8_t[]> background;  // RGB bytes of a not materialised row
};

}  // namespace

bool EncodePng(const RGBAImage& m, PngSink& sink, std::string* err, int level) {
  if (m.Empty()) {
    if (err) *err = "image has no pixels";
    return false;
  }
  const uint32_t W = uint32_t(m.Width), H = uint32_t(m.Height);
  const size_t rowBytes = 1 + size_t(W) * 3;  // filter byte 0, then RGB
  const size_t batchBytes = std::min(kBatchBytes, rowBytes * H);
  if (level < 0 || level > 3) level = kPngDeflateLevel;
  size_t levelBytes = 0;
  switch (level) {
    case 1: levelBytes = ISAL_DEF_LVL1_DEFAULT; break;
    case 2: levelBytes = ISAL_DEF_LVL2_DEFAULT; break;
    case 3: levelBytes = ISAL_DEF_LVL3_DEFAULT; break;
    default: break;
  }

  Buffers b;
  // The row batch has one spare byte: pixels are moved four bytes at a time.
  b.rows.reset(new (std::nothrow) uint8_t[batchBytes + 1]);
  // RGB bytes of background pixels, for rows that were never written.
  const size_t bgPixels = std::min<size_t>(W, batchBytes / 3);
  b.background.reset(new (std::nothrow) uint8_t[bgPixels * 3 + 1]);
  b.out.reset(new (std::nothrow) uint8_t[kChunkBytes + 12]);
  if (levelBytes) b.level.reset(new (std::nothrow) uint8_t[levelBytes]);
  if (!b.rows || !b.out || !b.background || (levelBytes && !b.level)) {
    if (err) *err = "out of memory";
    return false;
  }

  for (size_t c = 0; c < bgPixels; ++c) std::memcpy(b.background.get() + c * 3, &m.background, 4);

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

  isal_zstream s;
  isal_deflate_init(&s);
  s.gzip_flag = IGZIP_ZLIB;
  s.level = uint32_t(level);
  s.level_buf = b.level.get();
  s.level_buf_size = uint32_t(levelBytes);
  s.flush = NO_FLUSH;
  uint8_t* const data = b.out.get() + 8;
  s.next_out = data;
  s.avail_out = kChunkBytes;

  auto flushOut = [&]() {
    const uint32_t n = uint32_t(kChunkBytes - s.avail_out);
    if (n == 0) return true;
    if (!EmitChunk(sink, "IDAT", b.out.get(), n, err)) return false;
    s.next_out = data;
    s.avail_out = kChunkBytes;
    return true;
  };

  // Rows are fed as unfiltered scanlines (filter byte 0, then RGB), a batch
  // of up to kBatchBytes at a time; a row wider than a batch is split.
  const uint8_t* src = m.Bytes();
  uint8_t* const batchEnd = b.rows.get() + batchBytes;
  uint32_t row = 0, col = 0;  // next pixel to convert; col 0: filter byte first
  bool filterDone = false;
  while (row < H) {
    uint8_t* d = b.rows.get();
    while (row < H) {
      if (col == 0 && !filterDone) {
        if (d >= batchEnd) break;
        *d++ = 0;
        filterDone = true;
      }
      const uint32_t count = uint32_t(std::min<size_t>(W - col, size_t(batchEnd - d) / 3));
      if (count == 0) break;
      if (m.RowPending(int32_t(row))) {
        // Not materialised: every pixel is the background colour.
        std::memcpy(d, b.background.get(), size_t(count) * 3);
        d += size_t(count) * 3;
      } else {
        // Four bytes per pixel are copied and the pointer advances by three:
        // the alpha byte lands where the next byte is written (or in the
        // batch's spare byte).
        const uint8_t* p = src + (size_t(row) * W + col) * 4;
        for (uint32_t c = 0; c < count; ++c, d += 3, p += 4) std::memcpy(d, p, 4);
      }
      col += count;
      if (col == W) {
        ++row;
        col = 0;
        filterDone = false;
      }
    }
    s.next_in = b.rows.get();
    s.avail_in = uint32_t(d - b.rows.get());
    s.end_of_stream = row == H;  // the last batch ends with the last row
    for (;;) {
      if (s.avail_out == 0 && !flushOut()) return false;
      const uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
      const int ret = isal_deflate(&s);
      if (ret != COMP_OK) {
        if (err) *err = "deflate failed (igzip error " + std::to_string(ret) + ")";
        return false;
      }
      const bool finished = s.internal_state.state == ZSTATE_END;
      if (s.end_of_stream ? finished : s.avail_in == 0) break;
      if (s.avail_in == inBefore && s.avail_out == outBefore) {
        // The encoder may want more output room than is left: hand over what
        // it has written; with an empty buffer and still no progress, give up.
        if (s.avail_out == kChunkBytes) {
          if (err) *err = "deflate made no progress";
          return false;
        }
        if (!flushOut()) return false;
      }
    }
  }
  if (!flushOut()) return false;
  uint8_t iend[12];
  return EmitChunk(sink, "IEND", iend, 0, err);
}

namespace {
struct FdSink : PngSink {
  int fd;
  explicit FdSink(int f) : fd(f) {}
  bool Write(const uint8_t* data, size_t len, std::string* err) override {
    while (len > 0) {
      const ssize_t w = ::write(fd, data, len);
      if (w < 0) {
        if (errno == EINTR) continue;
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
    if (err) *err = std::string("cannot create file: ") + std::strerror(errno);
    return false;
  }
  FdSink sink(fd);
  bool ok = EncodePng(m, sink, err);
  // A failed close can be the first sign of lost written data (full disk on a
  // network file system), so it counts as a failure.
  if (::close(fd) != 0 && ok) {
    if (err) *err = std::string("close failed: ") + std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace plyframe
