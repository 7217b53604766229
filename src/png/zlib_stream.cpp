/*
 * Input bytes collect in a batch buffer that feed hands to igzip when it fills, when a zero run
 * needs a block of its own, or at the end. Each byte enters the Adler-32 as it is queued or, for a
 * bypassed run, just before its block is written. Held zeros are settled before later input is
 * queued, which keeps the stream in order. Begin comes first and Finish last.
 */
#include "png/zlib_stream.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

namespace plyframe {

void Adler32::Bytes(const uint8_t* p, size_t n) {
  if (n == 0) return;
  const uint32_t v = isal_adler32((b << 16) | a, p, n);
  a = v & 0xffff;
  b = v >> 16;
}

ZlibStream::ZlibStream(DeflateOut& out, isal_zstream& s, int level, uint8_t* levelBuf,
                       size_t levelBytes, uint8_t* batch, size_t batchBytes, std::string* err)
    : out_(out), bits_(out), s_(s), batch_(batch), batchEnd_(batch + batchBytes), d_(batch), err_(err) {
  isal_deflate_init(&s_);
  s_.gzip_flag = IGZIP_DEFLATE;
  s_.level = uint32_t(level);
  s_.level_buf = levelBytes ? levelBuf : nullptr;
  s_.level_buf_size = uint32_t(levelBytes);
}

bool ZlibStream::Begin() { return out_.Byte(0x78) && out_.Byte(0x01); }

bool ZlibStream::feed(int flush, bool last) {
  s_.next_in = batch_;
  s_.avail_in = uint32_t(d_ - batch_);
  s_.flush = uint16_t(flush);
  s_.end_of_stream = last ? 1 : 0;
  for (;;) {
    if (out_.Room() == 0 && !out_.Flush()) return false;
    s_.next_out = out_.Cursor();
    s_.avail_out = out_.Room();
    const uint32_t inBefore = s_.avail_in, outBefore = s_.avail_out;
    const int ret = isal_deflate(&s_);
    out_.Advance(outBefore - s_.avail_out);
    if (ret != COMP_OK) {
      if (err_) *err_ = "deflate failed (igzip error " + std::to_string(ret) + ")";
      return false;
    }
    const int state = s_.internal_state.state;
    bool done;
    // Having taken all input is not enough here: igzip may still hold compressed bytes, so the
    // loop runs until its end state.
    if (last) {
      done = state == ZSTATE_END;
    } else if (flush != NO_FLUSH) {
      // With avail_out at 0 the flush may still have bytes to write, so consumed input counts as
      // done only if a new header is due or room is left.
      done = s_.avail_in == 0 && (state == ZSTATE_NEW_HDR || s_.avail_out != 0);
    } else {
      done = s_.avail_in == 0;
    }
    if (done) break;
    if (s_.avail_in == inBefore && s_.avail_out == outBefore) {
      // The encoder may want more output room than is left: hand over what
      // it has written; with an empty buffer and still no progress, give up.
      if (!out_.HasData()) {
        if (err_) *err_ = "deflate made no progress";
        return false;
      }
      if (!out_.Flush()) return false;
    }
  }
  d_ = batch_;
  igzipOpen_ = flush == NO_FLUSH && !last;
  return true;
}

bool ZlibStream::endZeroRun(bool last) {
  const uint64_t n = zeroRun_;
  // Cleared first, because Zeros below calls back into this function while a run is held.
  zeroRun_ = 0;
  if (n < kZeroRunMinBytes) {
    if (!Zeros(n)) return false;
    return !last || feed(NO_FLUSH, true);
  }
  // An empty batch does not mean igzip is idle: after a NO_FLUSH feed it may hold input that must
  // precede the zero block.
  if ((igzipOpen_ || d_ != batch_) && !feed(FULL_FLUSH, false)) return false;
  adler_.Zeros(n);
  return WriteZeroRunBlock(bits_, n, last);
}

uint8_t* ZlibStream::Space(size_t minBytes, size_t* room) {
  if (zeroRun_ > 0 && !endZeroRun(false)) return nullptr;
  // A feed empties the whole batch, so any minBytes up to batchBytes then fits.
  if (d_ + minBytes > batchEnd_ && !feed(NO_FLUSH, false)) return nullptr;
  *room = size_t(batchEnd_ - d_);
  return d_;
}

void ZlibStream::Commit(const uint8_t* from, size_t n) {
  // The checksum reads from, but igzip gets the bytes at d_, so the two must match.
  adler_.Bytes(from, n);
  d_ += n;
}

bool ZlibStream::Zeros(uint64_t n) {
  if (zeroRun_ > 0 && !endZeroRun(false)) return false;
  adler_.Zeros(n);
  while (n > 0) {
    if (d_ == batchEnd_ && !feed(NO_FLUSH, false)) return false;
    const size_t k = size_t(std::min<uint64_t>(n, uint64_t(batchEnd_ - d_)));
    std::memset(d_, 0, k);
    d_ += k;
    n -= k;
  }
  return true;
}

bool ZlibStream::Finish() {
  if (zeroRun_ > 0) {
    if (!endZeroRun(true)) return false;
  } else if (!feed(NO_FLUSH, true)) {
    return false;
  }
  const uint32_t sum = adler_.Value();
  // Most significant byte first, as zlib requires.
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!out_.Byte(uint8_t(sum >> shift))) return false;
  return true;
}

}  // namespace plyframe
