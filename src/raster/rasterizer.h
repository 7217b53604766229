// Anti-aliased polygon fill with exact-area coverage.
//
// Scan conversion works in two separate steps, as accumulation rasterisers do:
// each edge deposits, into the cells (pixels) it crosses, the signed height it
// covers there ("cover") and the part of that height lying left of the edge
// ("area"); a sweep along the row then turns the running sum of covers into
// per-pixel coverage.  Only rows crossed by edges are visited and only the
// cells an edge touches are accumulated; runs between touched cells share one
// coverage value and are reported as one span.
//
// Rules that bind the output:
//  - Vertex coordinates (image pixels, Y down; pixel (c, r) covers
//    [c, c+1) x [r, r+1)) are taken at 1/256-pixel precision: multiplied by
//    256 and truncated toward zero.  Non-finite or huge coordinates are clamped
//    to +-2^23 pixels first (NaN becomes 0).
//  - Coverage is computed exactly from the edges (double precision, no
//    sampling), in units where 65536 means "once fully covered".
//  - Even-odd within one polygon: |w| mod 131072, values above 65536 folded to
//    131072 - value, exactly 65536 stored as 65535.
//  - Source-over of an opaque paint, per channel in 32-bit integers:
//    a = (65535 - ma) * 257, new = ((d * a + c * 257 * ma) / 65535) >> 8.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "plyframe/geometry.h"

namespace plyframe {

// Even-odd reduction of an accumulated signed coverage (65536 = one full
// covering) to a mask value 0..65535.
inline uint32_t EvenOddCoverage(int64_t w) {
  uint64_t a = static_cast<uint64_t>(w < 0 ? -w : w) & 131071u;
  if (a > 65536) a = 131072 - a;
  if (a == 65536) a = 65535;
  return static_cast<uint32_t>(a);
}

// One channel of an opaque paint c laid with mask value ma (0..65535) over d.
inline uint8_t CompositeChannel(uint32_t d, uint32_t c, uint32_t ma) {
  const uint32_t a = (65535u - ma) * 257u;
  return static_cast<uint8_t>(((d * a + c * 257u * ma) / 65535u) >> 8);
}

// A pixel coordinate as the rasteriser uses it: truncated to 1/256 pixel,
// clamped to +-2^23 pixels, NaN as 0.
double QuantizeCoordinate(double v);

// Reusable scan converter: keeps its buffers between polygons and layers, so
// filling allocates only when a polygon or image is larger than any before.
class Rasterizer {
 public:
  // Scan-converts the closed polygon pts (closing edge implied) for a width x
  // height frame: for each row the polygon reaches, top to bottom, Spans
  // receives its covered columns left to right as non-overlapping [from, to)
  // pieces with their mask value ma (1..65535), to be composited with
  // CompositeChannel; rows without a piece are not reported.  Fewer than
  // three points report nothing.
  struct SpanSink {
    struct Span {
      int32_t from, to;
      uint32_t ma;
    };
    virtual ~SpanSink() = default;
    virtual void Spans(int32_t row, const std::vector<Span>& spans) = 0;
    // The spans of the row before, given again for rows row .. row + count
    // - 1 (edges that only run straight down through all of them).
    virtual void RepeatSpans(int32_t row, int32_t count, const std::vector<Span>& spans) {
      for (int32_t i = 0; i < count; ++i) Spans(row + i, spans);
    }
  };
  void FillPolygonSpans(const std::vector<Point>& pts, int32_t width, int32_t height, SpanSink& out);
  // With repeats off every row is swept and walls are not joined: the slow
  // way, which the repeats must equal span for span (for tests).
  void SetRepeats(bool on) { repeats_ = on; }

 private:
  struct Edge {
    double x0, y0;  // upper end (smaller y), pixels
    double x1, y1;  // lower end
    double dxdy;    // x change per unit of y
    double sign;    // +1 when the contour runs downward along the edge, else -1
    int32_t rowFirst, rowLast;  // rows of the image the edge crosses, inclusive
  };

  void prepare(int32_t width);
  void depositRow(double xa, double ya, double xb, double yb, double sign);
  void deposit(int32_t cell, double cover, double area);
  void touch(int32_t lo, int32_t hi);
  void sweepSpans(int32_t rowIndex, SpanSink& out);
  template <class Visit>
  void takeTouched(Visit&& visit);
  // Edge setup and the row walk: each row with deposits is swept into
  // spans, except rows that repeat the row before (vertical edges only),
  // reported with RepeatSpans, a run of them at once.
  void scan(const std::vector<Point>& pts, int32_t height, SpanSink& out);
  std::vector<SpanSink::Span> spans_;
  // Rows of vertical edges: the net cover by column position of this row
  // and of the last row swept.
  void signature(double top, double bottom);
  std::vector<std::pair<double, double>> signature_, lastSignature_;

  struct EdgeKey {
    int32_t rowFirst;
    uint32_t edge;  // index into edges_
  };

  int32_t width_ = 0;
  bool repeats_ = true;
  std::vector<Edge> edges_;
  std::vector<EdgeKey> order_;  // edges by first row
  std::vector<uint32_t> active_;
  // Per-cell accumulators of the current row (width + 1 entries, the last one
  // is a spare for edges running exactly along the right border).
  std::vector<double> cover_, area_;
  // One bit per touched cell of the current row, and the span of words used.
  std::vector<uint64_t> touched_;
  // One bit per word of touched_ that has a bit set, so that a sweep skips
  // the untouched stretch between a wide polygon's edges 4096 cells at a time.
  std::vector<uint64_t> touchedWords_;
  // No word in use: touchedLo_ above touchedHi_.
  static constexpr int32_t kNoneTouched = INT32_MAX;
  int32_t touchedLo_ = kNoneTouched, touchedHi_ = -1;
};

}  // namespace plyframe
