// Private to src/slc: constants of the SLC layout and the block-wise vertex
// reader that both passes share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/byte_reader.h"

namespace plyframe::slc {

inline constexpr uint32_t kTerminator = 0xFFFFFFFFu;  // numboundries that ends the layer data
inline constexpr uint32_t kMaxVertices = 1000000;     // per boundary
inline constexpr uint64_t kHeaderLimit = 2048;        // header bytes searched for CR LF SUB
inline constexpr uint64_t kReservedBytes = 256;
inline constexpr uint64_t kTableEntryBytes = 16;
inline constexpr uint64_t kGapBytes = 8;
inline constexpr size_t kVertexBytes = 8;  // x then y, single precision
// Bytes per read from the file (the byte reader's buffer; larger reads of
// vertices bypass it).  A stop request is looked at before every read.
inline constexpr size_t kReadBlockBytes = size_t{64} << 10;

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline float LoadF32(const uint8_t* p) { return std::bit_cast<float>(LoadU32(p)); }

// Reads count vertices and calls f(x, y) in millimetres for each, in file
// order.  Vertices are fetched in blocks that fit one stack buffer, so the
// cost per vertex is a decode, not a call into the reader.  Returns false
// when the data ends first; every vertex read in full before that end has
// been passed to f.
template <class F>
bool ReadVertices(ByteReader& r, uint32_t count, F&& f) {
  constexpr uint32_t kBlock = 512;  // vertices per read: 4 KiB
  uint8_t buf[kBlock * kVertexBytes];
  while (count > 0) {
    const uint32_t want = count < kBlock ? count : kBlock;
    const size_t got = r.Read(buf, want * kVertexBytes);
    const size_t whole = got / kVertexBytes;
    for (size_t i = 0; i < whole; ++i) f(LoadF32(buf + i * kVertexBytes), LoadF32(buf + i * kVertexBytes + 4));
    if (got != want * kVertexBytes) return false;
    count -= want;
  }
  return true;
}

// Skips numgaps gap entries; false when the data ends first.  The count may
// be anything up to 2^32 - 1: the product is taken in 64 bits.
inline bool SkipGaps(ByteReader& r, uint32_t numgaps) {
  const uint64_t bytes = uint64_t(numgaps) * kGapBytes;
  return r.Skip(bytes) == bytes;
}

}  // namespace plyframe::slc
