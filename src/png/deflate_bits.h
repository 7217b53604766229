// Raw deflate at the bit level: a buffered byte destination, deflate's
// LSB-first bit writer, and the hand-built block that holds a long run of
// zero bytes in two bits per 258 bytes.  Used by the PNG writer's zlib
// stream for the black scanlines it does not hand to the compressor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plyframe {

// A buffer of `capacity` bytes that deflate output is written into in place
// (at Cursor(), up to Room() bytes, then Advance); Flush hands the buffered
// bytes on and empties the buffer.
class DeflateOut {
 public:
  DeflateOut(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}
  virtual ~DeflateOut() = default;

  uint8_t* Cursor() { return buf_ + used_; }
  uint32_t Room() const { return uint32_t(cap_ - used_); }
  bool HasData() const { return used_ > 0; }
  void Advance(size_t n) { used_ += n; }
  // Hands the buffered bytes on (nothing to do when empty); false when the
  // destination failed.
  bool Flush() {
    if (used_ == 0) return true;
    const size_t n = used_;
    used_ = 0;
    return Emit(buf_, n);
  }
  bool Byte(uint8_t v) {
    if (used_ == cap_ && !Flush()) return false;
    buf_[used_++] = v;
    return true;
  }
  bool ZeroBytes(uint64_t n);

 protected:
  // Receives data[0..n), n >= 1; data points into the buffer.
  virtual bool Emit(uint8_t* data, size_t n) = 0;

 private:
  uint8_t* buf_;
  size_t cap_;
  size_t used_ = 0;
};

// Deflate's bit order: values least significant bit first, fewer than 8
// bits held between calls.
class BitWriter {
 public:
  explicit BitWriter(DeflateOut& out) : out_(out) {}
  // Appends the n <= 32 low bits of v.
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
  // Appends n zero bits in O(n / 8) byte writes.
  bool Zeros(uint64_t n);
  // Pads with zero bits to the next byte boundary.
  bool AlignToByte();

 private:
  DeflateOut& out_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Writes one deflate block holding n >= 1 zero bytes (a literal 0, then
// matches of length 258 at distance 1, each two zero bits).  With last the
// block ends the deflate stream, padded to a byte; otherwise it is followed
// by an empty stored block, so that the stream is byte-aligned for whatever
// compressor writes the next block.  The block's matches reach back one
// byte into its own literal only, never into earlier blocks.
bool WriteZeroRunBlock(BitWriter& bits, uint64_t n, bool last);

// Canonical Huffman codes for code lengths lens[0..n) (0: unused symbol),
// bit-reversed for deflate's LSB-first order.
void CanonicalCodes(const uint8_t* lens, int n, uint16_t* codes);

}  // namespace plyframe
