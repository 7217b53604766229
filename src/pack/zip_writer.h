// The ZIP record layout: local headers, central directory and end records,
// written front to back for entries whose sizes and CRC are known before
// their data (no data descriptors).  Entries are Deflate: either a stream the
// caller compressed, or the bytes themselves framed as stored blocks (CRC-32
// and a copy, for payloads that are compressed already).  Sizes, offsets and
// counts beyond the classic fields get Zip64 records.  Compression, reading
// files and choosing entries are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace plyframe {

// Where the archive's bytes go, in order; false stops the writer.
struct ZipSink {
  virtual ~ZipSink() = default;
  virtual bool Write(const void* data, size_t n) = 0;
  // An entry's payload: the same as Write, but a sink may keep a reference
  // to the bytes instead of copying them (its owner says how long they must
  // stay valid).
  virtual bool WriteData(const void* data, size_t n) { return Write(data, n); }
};

// One entry as the archive records it.
struct ZipEntry {
  std::string name;       // stored as given; a byte outside ASCII sets the UTF-8 flag
  uint32_t crc = 0;       // CRC-32 of the uncompressed bytes
  uint64_t size = 0;      // uncompressed bytes
  uint64_t compSize = 0;  // raw deflate bytes that follow the local header
  time_t mtime = 0;       // stored as MS-DOS local time; before 1980 as 1980-01-01 00:00
  uint32_t mode = 0;      // st_mode, stored as the Unix external attributes
};

// Bytes of a Deflate stream that holds n bytes in stored blocks: up to 65535
// bytes a block, each after a 5-byte header; no bytes take one empty block.
constexpr uint64_t kStoredBlockBytes = 65535;
constexpr uint64_t StoredDeflateSize(uint64_t n) {
  return n + 5 * (n == 0 ? 1 : (n + kStoredBlockBytes - 1) / kStoredBlockBytes);
}

class ZipWriter {
 public:
  explicit ZipWriter(ZipSink& out) : out_(out) {}

  // Writes e's local header, then its compressed bytes data[0..e.compSize).
  // The payload goes through ZipSink::WriteData.
  bool Add(const ZipEntry& e, const uint8_t* data);
  // Writes e's local header, then data[0..e.size) as a Deflate stream of
  // stored blocks; e.compSize is ignored (it is StoredDeflateSize(e.size)).
  bool AddStored(ZipEntry e, const uint8_t* data);
  // Writes the central directory of the entries added, then (when counts or
  // offsets exceed the classic fields) the Zip64 end record and its locator,
  // then the end record.  With no entries the archive is the 22-byte end
  // record alone.
  bool Finish();
  // Bytes written so far.
  uint64_t Offset() const { return offset_; }

 private:
  struct Written {
    ZipEntry entry;
    uint64_t offset;  // of the local header
    uint16_t date, time, flags;
  };
  bool put(const void* data, size_t n);
  bool putData(const void* data, size_t n);  // an entry's payload (ZipSink::WriteData)
  bool putHeader(const ZipEntry& e);

  ZipSink& out_;
  std::vector<Written> written_;
  uint64_t offset_ = 0;
};

}  // namespace plyframe
