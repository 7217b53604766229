// Buffered, strictly forward reading of an input file, with a rewind.
//
// Reads never fail loudly: a short count or false tells the caller that the
// data ended (or a read error happened, or a stop was requested); Error() and
// Stopped() tell those two apart from the end of the file.
//
// Only regular files are opened, without ever blocking (OpenRegularFile), and
// the file is read in blocks of the buffer's size or larger, never byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plyframe {

class ByteReader {
 public:
  static constexpr size_t kDefaultBuffer = 4096;

  ByteReader() = default;
  ~ByteReader();
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // Opens path for reading; on failure returns false and sets *err to the
  // system's error text.
  bool Open(const std::string& path, std::string* err, size_t bufferSize = kDefaultBuffer);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to n bytes into dst; returns how many were read (< n only at the
  // end of the data or on a read error).
  size_t Read(void* dst, size_t n);
  // Reads exactly n bytes; false (and nothing reliable in dst) when fewer remain.
  bool ReadFull(void* dst, size_t n) { return Read(dst, n) == n; }
  // One byte; false at the end of the data.
  bool ReadByte(uint8_t* b) { return Read(b, 1) == 1; }
  // Little-endian 32-bit values; false when fewer than 4 bytes remain.
  bool ReadU32(uint32_t* v);
  bool ReadF32(float* v);
  // Skips n bytes; returns how many were skipped.
  uint64_t Skip(uint64_t n);
  // Reads one line ended by a line feed into *line (without the line feed).
  // False at the end of the data: a last line without a line feed is not returned.
  bool ReadLine(std::string* line);
  // Moves back to offset 0 and discards the buffered contents.
  bool Rewind();
  // Total bytes consumed since opening or the last rewind.
  uint64_t Offset() const { return offset_; }
  // Size of the open file in bytes (0 when unknown).
  uint64_t FileSize() const;

  // Reads up to n bytes at offset of the file itself, past the buffer and
  // without moving the reading position (safe from several threads at once);
  // returns how many were read, fewer at the end of the file or on a read
  // error (its errno value in *error when given).  Asks no stop.
  size_t ReadAt(void* dst, size_t n, uint64_t offset, int* error = nullptr) const;

  // Asked before every read from the file, so at least once per buffer's
  // worth of data (a converter answers with its Kill flag); once it answers
  // true, the data ends there and Stopped() is true.  Empty (the default):
  // reading never stops early.
  void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }
  bool Stopped() const { return stopped_; }
  // The errno value of a read that failed (the data ended there), 0 if none.
  int Error() const { return error_; }

 private:
  bool fill();
  // One read from the file, retried when a signal interrupts it; 0 at the
  // end of the data (also after an error or a stop).
  size_t readFile(void* dst, size_t n);
  int fd_ = -1;
  std::function<bool()> stop_;
  bool stopped_ = false;
  int error_ = 0;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t offset_ = 0;
  bool eof_ = false;
};

}  // namespace plyframe
