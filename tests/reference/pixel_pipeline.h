// The pixel pipeline, slow and obviously right: a layer as a full RGBA frame,
// painted, dimmed and masked pixel by pixel exactly as the rules read, each
// step a plain loop over the pixels.  The product never builds a pixel
// frame; the tests (and the benchmarks and fuzzers) hold its run pipeline
// against this one on seeded random layers.
//
// Frame bytes ("pix") are RGBA rows without padding; pixel p = row * width +
// column has its bytes at 4p .. 4p + 3.  Alpha is never changed by dimming
// or the mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plyframe/geometry.h"
#include "raster/lit_runs.h"

namespace plyframe {

class Rasterizer;
class RunRows;
struct LayerDrawer;

namespace reference {

// An RGBA frame, every pixel opaque black unless filled otherwise.
struct RGBAImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> pix;

  RGBAImage() = default;
  // A width x height frame (empty when either is 0 or less) of one colour.
  RGBAImage(int32_t width, int32_t height, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0, uint8_t a = 255);
  size_t PixelCount() const { return pix.size() / 4; }
  uint8_t* Bytes() { return pix.data(); }
  const uint8_t* Bytes() const { return pix.data(); }
  std::span<uint8_t> Span() { return pix; }
  std::span<const uint8_t> Span() const { return pix; }
  uint8_t* At(int32_t row, int32_t col) { return &pix[(size_t(row) * size_t(Width) + size_t(col)) * 4]; }
  const uint8_t* At(int32_t row, int32_t col) const {
    return &pix[(size_t(row) * size_t(Width) + size_t(col)) * 4];
  }
  // Pixel (col, row) as a word whose bytes in memory are r, g, b, a.
  uint32_t PixelAt(int32_t row, int32_t col) const;
};

// Lays the closed polygon in the opaque colour (r, g, b, 255) over img: the
// rasteriser's spans, each pixel of a span with mask value ma composited
// channel by channel as a = (65535 - ma) * 257, new = ((old * a + paint *
// 257 * ma) / 65535) >> 8.
void FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g, uint8_t b,
                 RGBAImage& img);

// The drawer's areas painted on a black frame: sorted largest first (a NaN
// area last, the sort stable), each polygon over the earlier ones; with
// CheckBackBeforeEmpty, a hole whose first point lies outside the frame or
// on a pixel whose red is 0 is painted in the solid colour.
RGBAImage renderArea(const LayerDrawer& d, int32_t width, int32_t height);

// The dimming rule, step by step: layers up to dimSkip and dimming type 0
// are left alone; the key channel and threshold of the solid colour; every
// candidate p from (wall + 1)(width + 1) below width * height - wall (width
// + 2) - 1 collected unless wallCheck finds a dark pixel in its window (on
// the undimmed frame); then each collected pixel's red, green and blue
// scaled by trunc(byte * f) in single precision, f = maxDimming / 255 for
// homogeneous dimming, and for the checkerboard f as that when p + row +
// layerNumber is even, else 1.  A negative wall counts as 0; pix must hold
// width * height pixels, otherwise nothing is changed.
void Dimming(int32_t width, int32_t height, int32_t layerNumber, int32_t wall, uint32_t dimSkip,
             uint8_t dimmingType, uint8_t maxDimming, uint8_t r, uint8_t g, uint8_t b, std::span<uint8_t> pix);
// True when any byte of channel colorKey at offsets (j + width * i) * 4 +
// count + colorKey, for i and j in -wall..wall, is below maxColorDimming;
// offsets outside pix are skipped.
bool wallCheck(int64_t count, int32_t wall, int32_t width, int colorKey, uint8_t maxColorDimming,
               std::span<const uint8_t> pix);

// Multiplies the red, green and blue bytes of pix by the mask bytes at the
// same offsets, floor(pix * mask / 255), over the first min(maskLen,
// pix.size(), mask.size()) / 4 pixels.
void MaskOffset(int32_t maskLen, std::span<uint8_t> pix, std::span<const uint8_t> mask);

// The lit pixels (any colour byte at least 1) of each row as runs.
LitRuns ExtractLitRuns(const RGBAImage& img);

// The pixels of an image kept as runs, one by one.
RGBAImage Pixels(const RunRows& runs);

// A whole layer: renderArea, Dimming, MaskOffset (an empty mask changes
// nothing).
RGBAImage RenderLayer(const LayerDrawer& d, int32_t width, int32_t height, int32_t layerNumber,
                      int32_t wall, uint32_t dimSkip, uint8_t dimmingType, uint8_t maxDimming,
                      std::span<const uint8_t> mask);

}  // namespace reference
}  // namespace plyframe
