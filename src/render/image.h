// The layer image: 8-bit RGBA, rows from the top, 4 bytes per pixel in the
// order red, green, blue, alpha, without row padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace plyframe {

struct RGBAImage {
  // Largest image Allocate accepts, in pixels (1 GiB of RGBA): enough for a
  // 1920 x 1080 frame at an anti-aliasing factor of 11, and a bound on what a
  // hostile width/height can make us allocate.
  static constexpr int64_t kMaxPixels = int64_t{1} << 28;
  // Largest width or height (the scan converter keeps 16 bytes per column).
  static constexpr int32_t kMaxSide = int32_t{1} << 20;

  int32_t Width = 0;
  int32_t Height = 0;
  // Pixels held as 32-bit words so that whole pixels may be stored at once;
  // the bytes are read and written through Bytes() in R, G, B, A order.
  std::unique_ptr<uint32_t[]> words;

  // Makes room for width x height pixels, contents undefined.  A negative or
  // zero size gives an empty image.  False (and an empty image) when the size
  // exceeds kMaxPixels or kMaxSide, or the memory cannot be had.
  bool Allocate(int32_t width, int32_t height) {
    words.reset();
    pending.clear();
    Width = Height = 0;
    if (width <= 0 || height <= 0) return true;
    const int64_t n = int64_t{width} * height;
    if (n > kMaxPixels || width > kMaxSide || height > kMaxSide) return false;
    words.reset(new (std::nothrow) uint32_t[static_cast<size_t>(n)]);
    if (!words) return false;
    Width = width;
    Height = height;
    return true;
  }
  bool Empty() const { return Width <= 0 || Height <= 0; }
  size_t PixelCount() const { return Empty() ? 0 : size_t(Width) * size_t(Height); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words.get()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words.get()); }
  std::span<uint8_t> Span() { return {Bytes(), PixelCount() * 4}; }
  std::span<const uint8_t> Span() const { return {Bytes(), PixelCount() * 4}; }
  uint32_t* Row(int32_t r) { return words.get() + size_t(r) * size_t(Width); }

  // The 32-bit word whose bytes in memory are r, g, b, a.
  static uint32_t Pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
  }
  // Sets every pixel to one colour.
  void Fill(uint32_t packed) {
    pending.clear();
    FillWords(words.get(), PixelCount(), packed);
  }

  // Lazy background: every row is logically `packed` but is written only
  // when first touched (TouchRow) or on Materialize.  Rows no polygon
  // reaches are then never written, and the encoder emits them without
  // reading memory.
  void FillLazily(uint32_t packed) {
    background = packed;
    pending.assign(size_t(Height), 1);
  }
  bool RowPending(int32_t r) const { return !pending.empty() && pending[size_t(r)]; }
  // The row, with its background written first if it was still pending.
  uint32_t* TouchRow(int32_t r) {
    if (RowPending(r)) {
      FillWords(Row(r), size_t(Width), background);
      pending[size_t(r)] = 0;
    }
    return Row(r);
  }
  // Writes every pending row; afterwards the bytes are the whole image.
  void Materialize() {
    for (int32_t r = 0; r < Height && !pending.empty(); ++r) TouchRow(r);
    pending.clear();
  }
  // The colour of pending rows; meaningful while any row is pending.
  uint32_t background = 0;

  // Stores v into n consecutive words, 16 bytes at a time where possible.
  static void FillWords(uint32_t* p, size_t n, uint32_t v);

 private:
  std::vector<uint8_t> pending;  // per row: 1 while only logically filled
};

}  // namespace plyframe
