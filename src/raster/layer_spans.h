// A layer as the scan converter leaves it: for each polygon, in the order
// it was laid, the spans of coverage it laid on each row, a run of rows with
// the same spans (the straight-down walls of a part) kept once.  Nothing is
// composited while polygons are laid; the rows are composited once, top to
// bottom, when they are read (LayerRows), each changed row from the spans
// over it in laying order and each row whose spans are those of the row
// above taken as that row.  So a polygon costs what its outline costs,
// whatever the polygons laid before it, and a row costs its spans.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plyframe/geometry.h"
#include "raster/rasterizer.h"

namespace plyframe {

// A stretch of a row of one colour: it ends before column `end` and starts
// where the piece before it ends (column 0 for the first).
struct RunPiece {
  int32_t end;
  uint32_t value;  // pixel word (png/pixel_word.h)
  bool operator==(const RunPiece&) const = default;
};

// The paint (r, g, b, 255) laid with mask value ma over the pixel word d,
// channel by channel (CompositeChannel).
inline uint32_t OverPixel(uint32_t d, uint32_t paint, uint32_t ma) {
  if (ma == 65535) return paint;
  // Grey over opaque grey (the usual layer): one channel, and the alpha of
  // 255 over 255 stays 255.
  constexpr uint32_t kOnes = 0x010101u;
  if ((d >> 24) == 255 && (d & 0xffffffu) == (d & 0xffu) * kOnes && (paint & 0xffffffu) == (paint & 0xffu) * kOnes)
    return uint32_t(CompositeChannel(d & 0xffu, paint & 0xffu, ma)) * kOnes | 0xff000000u;
  uint32_t v = 0;
  for (int c = 0; c < 3; ++c) v |= uint32_t(CompositeChannel((d >> (8 * c)) & 0xffu, (paint >> (8 * c)) & 0xffu, ma)) << (8 * c);
  return v | uint32_t(CompositeChannel(d >> 24, 255, ma)) << 24;
}

class LayerSpans : private Rasterizer::SpanSink {
 public:
  // A layer of width x height pixels, every one `background`; what was laid
  // before is dropped (storage is kept for reuse).
  void Reset(int32_t width, int32_t height, uint32_t background);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint32_t Background() const { return background_; }
  // Lays the closed polygon in the opaque colour (r, g, b, 255) over what
  // was laid before.
  void FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g, uint8_t b);
  // Pixel (col, row) of the layer as laid so far; inside the layer only.
  uint32_t PixelAt(int32_t row, int32_t col) const;
  // The same frame, background and spans laid in the same order: the same
  // pixels.
  bool operator==(const LayerSpans& o) const;

 private:
  friend class LayerRows;
  using Span = Rasterizer::SpanSink::Span;
  // Rows [rowFrom, rowTo) of one polygon with the spans [first, first + count).
  struct Band {
    int32_t rowFrom, rowTo;
    uint32_t first, count;
    uint32_t paint;
    bool operator==(const Band&) const = default;
  };
  // One polygon: its bands and the rows and columns they reach.
  struct Shape {
    uint32_t bandFirst, bandEnd;
    int32_t rowMin, rowMax, colMin, colMax;  // inclusive
  };
  void Spans(int32_t row, const std::vector<Span>& spans) override;
  void RepeatSpans(int32_t row, int32_t count, const std::vector<Span>& spans) override;

  int32_t width_ = 0, height_ = 0;
  uint32_t background_ = 0;
  uint32_t paint_ = 0;       // colour of the polygon being laid
  uint32_t shapeBands_ = 0;  // its first band
  std::vector<Span> spans_;
  std::vector<Band> bands_;  // in laying order, each polygon's top to bottom
  std::vector<Shape> shapes_;
  // The shapes reaching each stretch of kBucketRows rows, in laying order.
  static constexpr int32_t kBucketRows = 16;
  std::vector<std::vector<uint32_t>> buckets_;
};

// Reads a layer's rows top to bottom, each composited from the spans laid
// on it: keeps its buffers for the next layer.
class LayerRows {
 public:
  // Starts at row 0 of layer (which must outlive the reading and not change).
  void Start(const LayerSpans& layer);
  // Moves to the next row; false after the last.
  bool Next();
  int32_t Row() const { return row_; }
  // The row's pieces, left to right, neighbours of equal value joined.
  std::span<const RunPiece> Pieces() const { return pieces_; }
  // Whether the row equals the row above (always false on row 0).
  bool SameAsAbove() const { return same_; }

 private:
  void compose();

  const LayerSpans* layer_ = nullptr;
  int32_t row_ = -1;
  bool same_ = false;
  std::vector<uint32_t> bucketStart_;  // bands starting at row r: order_[bucketStart_[r] ..]
  std::vector<uint32_t> order_;        // band indices by first row, laying order within a row
  std::vector<uint32_t> active_, merged_;  // bands over the row, in laying order
  struct Open {
    uint32_t band;
    uint32_t span, end;  // the band's next span and its end
  };
  std::vector<std::pair<int32_t, uint32_t>> byLeft_;  // (first column, band) of the active bands
  std::vector<Open> open_;
  std::vector<RunPiece> pieces_, above_;
};

}  // namespace plyframe
