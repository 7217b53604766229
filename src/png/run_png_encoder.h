// PNG output from rows of runs: 8-bit truecolour (colour type 2) or 8-bit
// greyscale (colour type 0, one byte per pixel: the red byte), no
// interlace, one zlib stream of dynamic-Huffman deflate blocks written by our
// own encoder.  Each row names its filter type (0 None unless the caller
// chooses another) and is given already filtered.
//
// A row is given as constant runs and literal pixels.  A constant run costs
// the same whatever its length: its first pixel is written as literals (or
// not at all when the bytes before it already hold that colour) and the rest
// as back-references at distance 1 (red = green = blue) or 3 (any other
// colour), emitted in bulk; its Adler-32 is computed in closed form.  Pixels
// alternating between two colours (the checkerboard) are one literal pair and
// back-references at distance 6.  Each block has its own Huffman tables,
// built from the symbol counts of that block.  The bytes depend on the rows
// alone, never on memory left from earlier frames.
//
// Pixels are words whose bytes in memory are red, green, blue, alpha
// (png/pixel_word.h); alpha is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "png/adler32.h"
#include "png/png_writer.h"

namespace plyframe {

class RunPngEncoder {
 public:
  // Writes the PNG signature and header to sink and starts the image data.
  // False (with a reason) on an empty or oversized size or a sink failure.
  // grey: an 8-bit greyscale image (colour type 0) of each pixel's red byte.
  bool Begin(PngSink& sink, uint32_t width, uint32_t height, std::string* err, bool grey = false);
  // Each row is BeginRow followed by exactly width pixels, left to right;
  // filter is the row's PNG filter type, the pixels its filtered bytes.
  void BeginRow(uint8_t filter = 0);
  void Run(uint32_t pixel, uint64_t count) {
    const uint8_t r = uint8_t(pixel);
    // A grey run outside a repeat (the usual one), inline.
    if (count != 0 && repeatDistance_ == 0 && (bytesPerPixel_ == 1 || (pixel & 0xffffffu) == r * 0x010101u)) {
      const uint64_t bytes = bytesPerPixel_ * count;
      if (pos_ >= 1 && byteAt(1) == r) {
        sameBytes(bytes);
        return;
      }
      // Its first byte as emitByte writes it, then the rest as a copy.
      if (pendingDistance_ != 0 && byteAt(pendingDistance_) == r) {
        ++pendingLength_;
      } else {
        if (pendingDistance_ != 0) flushPending();
        literalToken(r);
      }
      history_ = (history_ << 8) | r;
      ++pos_;
      adler_.Byte(r);
      if (bytes > 1) sameBytes(bytes - 1);
      return;
    }
    runAny(pixel, count);
  }
  // One pixel: Pixels(&pixel, 1), inline where its bytes become literals
  // or extend the repeat being written.
  void Pixel(uint32_t pixel) {
    const uint8_t r = uint8_t(pixel), g = uint8_t(pixel >> 8), b = uint8_t(pixel >> 16);
    if (repeatDistance_ != 0) {
      if (pendingDistance_ != repeatDistance_) {
        flushPending();
        pendingDistance_ = repeatDistance_;
      }
      pendingLength_ += bytesPerPixel_;
      pixelBytes(r, g, b);
      return;
    }
    if (pendingDistance_ != 0 && byteAt(pendingDistance_) != r) flushPending();
    if (pendingDistance_ == 0 && tokenCount_ + 3 < kBlockTokens) {
      Token* t = tokens_.get() + tokenCount_;
      t[0] = {1, 0, r};
      ++litFreq_[r];
      if (bytesPerPixel_ == 3) {
        t[1] = {1, 0, g};
        t[2] = {1, 0, b};
        ++litFreq_[g];
        ++litFreq_[b];
      }
      tokenCount_ += bytesPerPixel_;
      pixelBytes(r, g, b);
      return;
    }
    Pixels(&pixel, 1);
  }
  // count pixels alternating first, second, first, ...
  void Alternating(uint32_t first, uint32_t second, uint64_t count);
  void Pixels(const uint32_t* px, size_t count);
  // count pixels given one by one, written as constant runs where at least
  // two neighbours are equal, alternating runs where at least six alternate
  // between two colours, and the rest as single pixels.
  void PixelsAsRuns(const uint32_t* px, size_t count);
  // The pixels given between BeginRepeat and EndRepeat repeat, byte for
  // byte, the stream `distance` bytes back (3 <= distance <= 32768, within
  // the stream so far): they are written as back-references at that
  // distance, whatever their content; Run, Alternating and Pixels still
  // give their bytes (for the checksum and what follows).
  void BeginRepeat(uint32_t distance);
  void EndRepeat();
  // A whole row Up-filtered to zeros (a row that repeats the one above): the
  // same bytes as BeginRow(2) and Run(0, width), but a run of such rows costs
  // a copy of one precomputed bit string per row.
  void UpZeroRow();
  // Ends the image; false (with the first reason) when any write failed.
  bool Finish(std::string* err);

 private:
  struct Token {
    uint32_t repeat;  // how many times the token occurs in a row
    uint16_t length;  // match length 3..258; 0 for a literal, kUpZeroRow for UpZeroRow
    uint16_t value;   // match distance, or the literal byte
  };
  static constexpr uint16_t kUpZeroRow = 1;
  // Tokens per deflate block: each block gets tables fitted to its symbols.
  static constexpr uint32_t kBlockTokens = 1 << 15;
  struct BlockCode;  // the Huffman codes of one block
  struct BitPacker;  // the block's bit writer, kept in registers

  uint8_t byteAt(uint32_t distance) const { return uint8_t(history_ >> (8 * (distance - 1))); }
  // The stream goes on with one pixel's bytes (only r in a greyscale image):
  // its history, length and checksum.
  void pixelBytes(uint8_t r, uint8_t g, uint8_t b) {
    if (bytesPerPixel_ == 1) {
      history_ = (history_ << 8) | r;
      ++pos_;
      adler_.Byte(r);
      return;
    }
    history_ = (history_ << 24) | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    pos_ += 3;
    adler_.Bytes3(r, g, b);
  }
  void emitByte(uint8_t v);
  void copy(uint32_t distance, uint64_t n);
  void flushPending();
  void literalToken(uint8_t v) {
    tokens_[tokenCount_++] = {1, 0, v};
    ++litFreq_[v];
    if (tokenCount_ >= kBlockTokens) writeBlock(false);
  }
  // copy(1, n) outside a repeat, n >= 1: n more bytes like the last one.
  void sameBytes(uint64_t n) {
    if (pendingDistance_ != 1) {
      flushPending();
      pendingDistance_ = 1;
    }
    pendingLength_ += n;
    pos_ += n;
    const uint8_t v = uint8_t(history_);
    adler_.Same(v, n);
    const uint64_t all = v * 0x0101010101010101ull;
    history_ = n >= 8 ? all : (history_ << (8 * n)) | (all >> (64 - 8 * n));
  }
  void runAny(uint32_t pixel, uint64_t count);
  void matchToken(uint32_t length, uint32_t distance, uint32_t repeat);
  void writeBlock(bool last);
  void buildCode(BlockCode& code);
  static void writeBlockHeader(BitPacker& bits, const BlockCode& code, bool last);
  void makeUpZeroRowBits(const BlockCode& code);
  void writeTokens(BitPacker& bits, const BlockCode& code);
  void reserveOut(size_t extra);
  void putByte(uint8_t v) {
    reserveOut(1);
    out_[outLen_++] = v;
  }
  void flushBytes();
  void emitChunks(bool all);

  PngSink* sink_ = nullptr;
  std::string error_;
  bool failed_ = false;
  // Uncompressed stream state: bytes so far, the last eight of them (most
  // recent in the low byte) and their Adler-32.
  uint64_t pos_ = 0;
  uint64_t history_ = 0;
  Adler32 adler_;
  // Back-reference being extended: distance (0 when none) and length.
  uint32_t pendingDistance_ = 0;
  uint64_t pendingLength_ = 0;
  // Distance of the repeat being written (BeginRepeat), 0 outside one.
  uint32_t repeatDistance_ = 0;
  // Tokens of the current block and their symbol counts.
  std::unique_ptr<Token[]> tokens_{new Token[kBlockTokens]};
  uint32_t tokenCount_ = 0;
  uint32_t litFreq_[286] = {};
  uint32_t distFreq_[30] = {};
  // Compressed bytes not yet sent in an IDAT chunk (outLen_ of outCap_ in
  // use), and bits not yet bytes.
  std::unique_ptr<uint8_t[]> out_;
  size_t outLen_ = 0, outCap_ = 0;
  uint64_t bits_ = 0;
  int bitCount_ = 0;
  uint32_t width_ = 0;
  uint32_t bytesPerPixel_ = 3;  // 1 for a greyscale image
  // The bits of one UpZeroRow under the current block's codes, in 32-bit
  // words, the last holding upZeroTail_ bits; empty until a block needs it.
  std::vector<uint32_t> upZeroWords_;
  int upZeroTail_ = 0;
};

}  // namespace plyframe
