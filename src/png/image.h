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
  // exceeds kMaxPixels or kMaxSide, or the memory cannot be had.  The buffer
  // of an earlier Allocate is reused when it is large enough.
  bool Allocate(int32_t width, int32_t height) {
    spans.clear();
    Width = Height = 0;
    if (width <= 0 || height <= 0) return true;
    const int64_t n = int64_t{width} * height;
    if (n > kMaxPixels || width > kMaxSide || height > kMaxSide) {
      Release();
      return false;
    }
    if (capacity < size_t(n)) {
      Release();
      words.reset(new (std::nothrow) uint32_t[static_cast<size_t>(n)]);
      if (!words) return false;
      capacity = size_t(n);
    }
    Width = width;
    Height = height;
    return true;
  }
  // Drops the pixel buffer; the image is empty afterwards.
  void Release() {
    words.reset();
    capacity = 0;
    spans.clear();
    Width = Height = 0;
  }
  size_t Capacity() const { return capacity; }
  bool Empty() const { return Width <= 0 || Height <= 0; }
  size_t PixelCount() const { return Empty() ? 0 : size_t(Width) * size_t(Height); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words.get()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words.get()); }
  std::span<uint8_t> Span() { return {Bytes(), PixelCount() * 4}; }
  std::span<const uint8_t> Span() const { return {Bytes(), PixelCount() * 4}; }
  uint32_t* Row(int32_t r) { return words.get() + size_t(r) * size_t(Width); }
  const uint32_t* Row(int32_t r) const { return words.get() + size_t(r) * size_t(Width); }

  // The 32-bit word whose bytes in memory are r, g, b, a.
  static uint32_t Pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t w;
    std::memcpy(&w, bytes, 4);
    return w;
  }
  // Sets every pixel to one colour.
  void Fill(uint32_t packed) {
    spans.clear();
    FillWords(words.get(), PixelCount(), packed);
  }

  // Lazy background: every pixel is logically `packed`, but memory is
  // written only for the columns of a row that are touched (TouchSpan,
  // TouchRow) or on Materialize.  Each row keeps one span of written columns
  // [lo, hi), empty while the row is pending; outside it the row is
  // background.  The painter thus clears only what polygons reach, and the
  // encoder emits the rest without reading memory.
  void FillLazily(uint32_t packed) {
    background = packed;
    spans.assign(size_t(Height), ColumnSpan{});
  }
  struct ColumnSpan {
    int32_t lo = 0, hi = 0;  // written columns [lo, hi); empty when lo >= hi
  };
  // The written columns of row r: the whole row unless the image is lazy.
  ColumnSpan RowSpan(int32_t r) const {
    return spans.empty() ? ColumnSpan{0, Width} : spans[size_t(r)];
  }
  bool RowPending(int32_t r) const {
    return !spans.empty() && spans[size_t(r)].lo >= spans[size_t(r)].hi;
  }
  // Row r with columns [lo, hi) (clamped to the row) written, the background
  // first filled in where they were not yet.  Columns beyond the span
  // remain background; the returned pointer is the whole row's.
  uint32_t* TouchSpan(int32_t r, int32_t lo, int32_t hi) {
    uint32_t* row = Row(r);
    if (spans.empty()) return row;
    lo = lo < 0 ? 0 : lo;
    hi = hi > Width ? Width : hi;
    if (lo >= hi) return row;
    ColumnSpan& s = spans[size_t(r)];
    if (s.lo >= s.hi) {
      FillWords(row + lo, size_t(hi - lo), background);
      s = {lo, hi};
      return row;
    }
    if (lo < s.lo) {
      FillWords(row + lo, size_t(s.lo - lo), background);
      s.lo = lo;
    }
    if (hi > s.hi) {
      FillWords(row + s.hi, size_t(hi - s.hi), background);
      s.hi = hi;
    }
    return row;
  }
  // Row r with columns [lo, hi) (clamped) added to its written span without
  // filling them: the caller writes every pixel of [lo, hi) that was not in
  // the span before, and the span must stay one interval (the row pending,
  // or [lo, hi) overlapping or touching its span).
  uint32_t* ClaimSpan(int32_t r, int32_t lo, int32_t hi) {
    uint32_t* row = Row(r);
    if (spans.empty()) return row;
    lo = lo < 0 ? 0 : lo;
    hi = hi > Width ? Width : hi;
    if (lo >= hi) return row;
    ColumnSpan& s = spans[size_t(r)];
    if (s.lo >= s.hi) {
      s = {lo, hi};
    } else {
      s.lo = lo < s.lo ? lo : s.lo;
      s.hi = hi > s.hi ? hi : s.hi;
    }
    return row;
  }
  // The whole row, with its background written first where it was pending.
  uint32_t* TouchRow(int32_t r) { return TouchSpan(r, 0, Width); }
  // Pixel (c, r) as a packed word, whether written or background.
  uint32_t PixelAt(int32_t r, int32_t c) const {
    if (!spans.empty()) {
      const ColumnSpan& s = spans[size_t(r)];
      if (c < s.lo || c >= s.hi) return background;
    }
    return Row(r)[c];
  }
  // Writes every pending column; afterwards the bytes are the whole image.
  void Materialize() {
    for (int32_t r = 0; r < Height && !spans.empty(); ++r) TouchRow(r);
    spans.clear();
  }
  // The colour of pending columns; meaningful while the image is lazy.
  uint32_t background = 0;

  // Stores v into n consecutive words, 16 bytes at a time where possible.
  static void FillWords(uint32_t* p, size_t n, uint32_t v);

 private:
  size_t capacity = 0;            // pixels the buffer holds
  std::vector<ColumnSpan> spans;  // per row while lazy; empty otherwise
};

}  // namespace plyframe
