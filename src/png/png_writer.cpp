#include "png/png_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <isa-l/crc.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fd_io.h"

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
  return n == 0 ? crc : crc32_gzip_refl(crc, const_cast<uint8_t*>(p), n);
}

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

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

bool WritePngChunk(PngSink& sink, const char type[4], const uint8_t* data, size_t len, std::string* err) {
  uint8_t head[8];
  PutU32(head, uint32_t(len));
  std::memcpy(head + 4, type, 4);
  uint8_t tail[4];
  PutU32(tail, Crc(Crc(0, head + 4, 4), data, len));
  return sink.Write(head, 8, err) && (len == 0 || sink.Write(data, len, err)) && sink.Write(tail, 4, err);
}

bool WritePngHead(PngSink& sink, uint32_t width, uint32_t height, std::string* err, bool grey) {
  uint8_t ihdr[13];
  PutU32(ihdr, width);
  PutU32(ihdr + 4, height);
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = grey ? 0 : 2;  // greyscale or truecolour
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (a filter type per row)
  ihdr[12] = 0;  // no interlace
  return sink.Write(kSignature, sizeof kSignature, err) && WritePngChunk(sink, "IHDR", ihdr, sizeof ihdr, err);
}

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

}  // namespace plyframe
