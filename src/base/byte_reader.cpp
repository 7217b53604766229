/*
 * Serves a file's bytes through one block buffer, where buf_ from pos_ up to end_ holds what was
 * read from the descriptor but not yet consumed. Read, Skip and ReadLine drain that window and
 * call fill() once it is empty. Sequential input passes through readFile(), which asks the stop
 * function and records errors; after it sets eof_, it returns 0 without touching the file until
 * Open or a permitted Rewind clears the flag. ReadAt works beside all this and changes no member.
 */
#include "base/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/regular_file.h"

namespace plyframe {

ByteReader::~ByteReader() { Close(); }

bool ByteReader::Open(const std::string& path, std::string* err, size_t bufferSize) {
  // Closing first means a failed open leaves the reader closed, not still on the previous file.
  Close();
  const int fd = OpenRegularFile(path, err);
  if (fd < 0) return false;
  fd_ = fd;
  // With an empty buffer fill() would ask for 0 bytes and take the answer as the end of the data.
  buf_.assign(bufferSize ? bufferSize : kDefaultBuffer, 0);
  pos_ = end_ = 0;
  offset_ = 0;
  eof_ = false;
  stopped_ = false;
  error_ = 0;
  return true;
}

void ByteReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  eof_ = false;
}

size_t ByteReader::readFile(void* dst, size_t n) {
  if (fd_ < 0 || eof_) return 0;
  if (stop_ && stop_()) {
    stopped_ = eof_ = true;
    return 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, dst, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
    eof_ = true;  // end of file, or a read error: both end the data
    return 0;
  }
}

// *error is written only when a read fails, so a caller that presets it to 0 can tell an error
// from the end of the file.
size_t ByteReader::ReadAt(void* dst, size_t n, uint64_t offset, int* error) const {
  auto* out = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (fd_ >= 0 && got < n) {
    const ssize_t r = ::pread(fd_, out + got, n - got, off_t(offset + got));
    if (r > 0) {
      got += size_t(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && error) *error = errno;
    break;
  }
  return got;
}

bool ByteReader::fill() {
  pos_ = end_ = 0;
  end_ = readFile(buf_.data(), buf_.size());
  return end_ > 0;
}

size_t ByteReader::Read(void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    if (pos_ == end_) {
      // Large reads bypass the buffer.
      if (n - got >= buf_.size()) {
        // The buffer is empty here, so order is kept: with 96 bytes left in a 4096-byte buffer, a
        // Read of 10000 copies those, then asks the file for 9904 straight into dst.
        const size_t r = readFile(out + got, n - got);
        if (r == 0) break;
        got += r;
        continue;
      }
      if (!fill()) break;
    }
    size_t take = std::min(n - got, end_ - pos_);
    std::memcpy(out + got, buf_.data() + pos_, take);
    pos_ += take;
    got += take;
  }
  offset_ += got;
  return got;
}

bool ByteReader::ReadU32(uint32_t* v) {
  uint8_t b[4];
  if (!ReadFull(b, 4)) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool ByteReader::ReadF32(float* v) {
  uint32_t u;
  if (!ReadU32(&u)) return false;
  std::memcpy(v, &u, 4);
  return true;
}

// Reads and drops the bytes instead of seeking, so the count ends at the real end of the file.
uint64_t ByteReader::Skip(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !fill()) break;
    size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, end_ - pos_));
    pos_ += take;
    done += take;
  }
  offset_ += done;
  return done;
}

bool ByteReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    const uint8_t* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    if (nl) {
      size_t len = static_cast<const uint8_t*>(nl) - start;
      line->append(reinterpret_cast<const char*>(start), len);
      pos_ += len + 1;
      offset_ += len + 1;
      return true;
    }
    // No line feed in this block: keep the piece and go on. If the data ends first, the unfinished
    // text stays in *line and counts in offset_.
    line->append(reinterpret_cast<const char*>(start), end_ - pos_);
    offset_ += end_ - pos_;
    pos_ = end_;
  }
}

bool ByteReader::Rewind() {
  if (fd_ < 0) return false;
  pos_ = end_ = 0;
  offset_ = 0;
  eof_ = stopped_;  // a stop stays in force
  error_ = 0;
  return ::lseek(fd_, 0, SEEK_SET) == 0;
}

uint64_t ByteReader::FileSize() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace plyframe
