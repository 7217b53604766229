// One zlib stream (RFC 1950) built around ISA-L's igzip: our own two-byte
// header and Adler-32, igzip's deflate blocks for the bytes it is given, and
// blocks of our own (WriteZeroRunBlock) for long runs of zero bytes, which
// are neither read nor compressed.  Before such a block igzip ends its block
// with a full flush, which also drops its history, so none of its later
// matches reach back across bytes it has not seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "png/deflate_bits.h"

struct isal_zstream;

namespace plyframe {

// zlib's Adler-32.  A zero byte leaves a unchanged and adds a to b, so a run
// of n zeros costs O(1).
struct Adler32 {
  static constexpr uint32_t kMod = 65521;
  uint32_t a = 1, b = 0;
  void Bytes(const uint8_t* p, size_t n);
  void Zeros(uint64_t n) { b = uint32_t((b + (n % kMod) * a) % kMod); }
  uint32_t Value() const { return (b << 16) | a; }
};

class ZlibStream {
 public:
  // Zero runs at least this long bypass igzip: each bypass costs igzip a block
  // end and a new block with its own Huffman tables (some tens of
  // microseconds and about a hundred bytes), while a shorter zero run costs
  // igzip less than that to compress.
  static constexpr uint64_t kZeroRunMinBytes = 64 * 1024;

  // batch[0..batchBytes) queues input for igzip (batchBytes >= 3); levelBuf
  // is igzip's level buffer of levelBytes (null and 0 for level 0).  The
  // stream's bytes go to out; *err receives the reason of a failure.
  ZlibStream(DeflateOut& out, isal_zstream& s, int level, uint8_t* levelBuf, size_t levelBytes,
             uint8_t* batch, size_t batchBytes, std::string* err);

  // The two-byte zlib header (32 KiB window, fastest).
  bool Begin();
  // Room for at least minBytes (<= batchBytes) of input at the returned
  // pointer; *room receives how much.  Null when the stream failed.  The
  // bytes written there count once Commit is called.
  uint8_t* Space(size_t minBytes, size_t* room);
  void Commit(const uint8_t* from, size_t n);
  // n zero bytes, compressed by igzip with their neighbours.
  bool Zeros(uint64_t n);
  // n zero bytes that may become a block of their own: they are held until
  // the next input (or Finish) and then bypass igzip when the run reaches
  // kZeroRunMinBytes.
  void ZeroRun(uint64_t n) { zeroRun_ += n; }
  // Ends the deflate data and appends the Adler-32; every byte is then in
  // out (not flushed).
  bool Finish();

 private:
  // Hands the queued bytes to igzip.  flush is NO_FLUSH, or FULL_FLUSH to end
  // the current block byte-aligned with history dropped; last ends the stream.
  bool feed(int flush, bool last);
  // Writes the held zero run; last: it ends the stream.
  bool endZeroRun(bool last);

  DeflateOut& out_;
  BitWriter bits_;
  isal_zstream& s_;
  uint8_t* const batch_;
  uint8_t* const batchEnd_;
  uint8_t* d_;              // end of the bytes queued for igzip
  bool igzipOpen_ = false;  // igzip holds input not yet flushed to a block end
  uint64_t zeroRun_ = 0;    // zero bytes held by ZeroRun
  Adler32 adler_;
  std::string* err_;
};

}  // namespace plyframe
