#include "raster/layer_spans.h"

#include <algorithm>
#include <span>

#include "png/pixel_word.h"

namespace plyframe {

void LayerSpans::Reset(int32_t width, int32_t height, uint32_t background) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  background_ = background;
  spans_.clear();
  bands_.clear();
  shapes_.clear();
  buckets_.resize(size_t((height_ + kBucketRows - 1) / kBucketRows));
  for (std::vector<uint32_t>& b : buckets_) b.clear();
}

void LayerSpans::FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g,
                             uint8_t b) {
  paint_ = PixelWord(r, g, b, 255);
  const uint32_t firstBand = uint32_t(bands_.size());
  shapeBands_ = firstBand;
  raster.FillPolygonSpans(pts, width_, height_, *this);
  if (bands_.size() == firstBand) return;
  Shape s{firstBand, uint32_t(bands_.size()), bands_[firstBand].rowFrom, bands_.back().rowTo - 1, width_, -1};
  for (uint32_t i = firstBand; i < s.bandEnd; ++i) {
    const Band& band = bands_[i];
    s.colMin = std::min(s.colMin, spans_[band.first].from);
    s.colMax = std::max(s.colMax, spans_[band.first + band.count - 1].to - 1);
  }
  for (int32_t k = s.rowMin / kBucketRows; k <= s.rowMax / kBucketRows; ++k)
    buckets_[size_t(k)].push_back(uint32_t(shapes_.size()));
  shapes_.push_back(s);
}

namespace {
bool SameSpans(std::span<const Rasterizer::SpanSink::Span> a, std::span<const Rasterizer::SpanSink::Span> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.from == y.from && x.to == y.to && x.ma == y.ma;
  });
}
}  // namespace

// A row with the spans of the polygon's row above widens that row's band,
// so that a polygon's bands do not depend on where its edges were cut.
void LayerSpans::Spans(int32_t row, const std::vector<Span>& spans) {
  RepeatSpans(row, 1, spans);
}

void LayerSpans::RepeatSpans(int32_t row, int32_t count, const std::vector<Span>& spans) {
  if (bands_.size() > shapeBands_) {
    Band& last = bands_.back();
    if (last.rowTo == row && SameSpans(std::span(spans_).subspan(last.first, last.count), spans)) {
      last.rowTo = row + count;
      return;
    }
  }
  bands_.push_back({row, row + count, uint32_t(spans_.size()), uint32_t(spans.size()), paint_});
  spans_.insert(spans_.end(), spans.begin(), spans.end());
}

uint32_t LayerSpans::PixelAt(int32_t row, int32_t col) const {
  uint32_t v = background_;
  for (const uint32_t k : buckets_[size_t(row / kBucketRows)]) {
    const Shape& s = shapes_[k];
    if (row < s.rowMin || row > s.rowMax || col < s.colMin || col > s.colMax) continue;
    // The band over the row: the first that ends below it.
    const auto band = std::upper_bound(bands_.begin() + s.bandFirst, bands_.begin() + s.bandEnd, row,
                                       [](int32_t r, const Band& b) { return r < b.rowTo; });
    if (band == bands_.begin() + s.bandEnd || band->rowFrom > row) continue;
    const auto first = spans_.begin() + band->first, end = first + band->count;
    const auto span = std::upper_bound(first, end, col, [](int32_t c, const Span& x) { return c < x.to; });
    if (span == end || span->from > col) continue;
    v = OverPixel(v, band->paint, span->ma);
  }
  return v;
}

bool LayerSpans::operator==(const LayerSpans& o) const {
  if (width_ != o.width_ || height_ != o.height_ || background_ != o.background_) return false;
  return bands_ == o.bands_ && SameSpans(spans_, o.spans_);
}

void LayerRows::Start(const LayerSpans& layer) {
  layer_ = &layer;
  row_ = -1;
  same_ = false;
  // The bands by first row (a counting sort: laying order kept within a row).
  const size_t H = size_t(layer.height_);
  bucketStart_.assign(H + 2, 0);
  for (const LayerSpans::Band& b : layer.bands_) ++bucketStart_[size_t(b.rowFrom) + 2];
  for (size_t r = 2; r < H + 2; ++r) bucketStart_[r] += bucketStart_[r - 1];
  order_.resize(layer.bands_.size());
  for (uint32_t i = 0; i < layer.bands_.size(); ++i) order_[bucketStart_[size_t(layer.bands_[i].rowFrom) + 1]++] = i;
  // bucketStart_[r] is now where row r's bands start.
  active_.clear();
  pieces_.clear();
  above_.clear();
}

bool LayerRows::Next() {
  const LayerSpans& L = *layer_;
  if (row_ + 1 >= L.height_) return false;
  ++row_;
  const int32_t r = row_;
  // Bands that ended drop out; those starting here join, in laying order.
  bool changed = r == 0;
  size_t keep = 0;
  for (const uint32_t b : active_) {
    if (L.bands_[b].rowTo > r) {
      active_[keep++] = b;
    } else {
      changed = true;
    }
  }
  active_.resize(keep);
  const uint32_t from = bucketStart_[size_t(r)], to = bucketStart_[size_t(r) + 1];
  if (from != to) {
    changed = true;
    merged_.resize(active_.size() + (to - from));
    std::merge(active_.begin(), active_.end(), order_.begin() + from, order_.begin() + to, merged_.begin());
    active_.swap(merged_);
  }
  if (!changed) {
    same_ = true;
    return true;
  }
  pieces_.swap(above_);
  compose();
  same_ = r > 0 && pieces_ == above_;
  return true;
}

// The row from the spans of the active bands: swept left to right over the
// ends of the spans, the bands whose first span has begun open; each
// stretch between two ends is the background under the open bands' spans
// over it, laid in laying order.
void LayerRows::compose() {
  const LayerSpans& L = *layer_;
  pieces_.clear();
  const uint32_t bg = L.background_;
  const int32_t W = L.width_;
  auto emit = [&](int32_t end, uint32_t v) {
    if (!pieces_.empty() && pieces_.back().value == v) {
      pieces_.back().end = end;
    } else {
      pieces_.push_back({end, v});
    }
  };
  if (active_.empty()) {
    emit(W, bg);
    return;
  }
  byLeft_.clear();
  for (const uint32_t b : active_) byLeft_.push_back({L.spans_[L.bands_[b].first].from, b});
  if (byLeft_.size() > 1) std::sort(byLeft_.begin(), byLeft_.end());
  open_.clear();
  size_t next = 0;
  int32_t x = 0;
  while (x < W) {
    while (next < byLeft_.size() && byLeft_[next].first <= x) {
      const uint32_t b = byLeft_[next++].second;
      const LayerSpans::Band& band = L.bands_[b];
      Open o{b, band.first, band.first + band.count};
      auto at = open_.end();
      while (at != open_.begin() && (at - 1)->band > b) --at;
      open_.insert(at, o);
    }
    const int32_t limit = next < byLeft_.size() ? byLeft_[next].first : W;
    if (open_.size() == 1) {
      // One band alone (the common case): its spans over the background,
      // up to where the next band begins.
      Open& o = open_[0];
      const uint32_t paint = L.bands_[o.band].paint;
      while (o.span != o.end) {
        const LayerSpans::Span& s = L.spans_[o.span];
        if (s.from >= limit) break;
        if (x < s.from) {
          emit(s.from, bg);
          x = s.from;
        }
        const int32_t e = std::min(s.to, limit);
        emit(e, OverPixel(bg, paint, s.ma));
        x = e;
        if (e < s.to) break;
        ++o.span;
      }
      if (o.span == o.end) open_.clear();
      // The band's next span, if any, begins at the limit or after it.
      if (x < limit) {
        emit(limit, bg);
        x = limit;
      }
      continue;
    }
    int32_t nx = limit;
    uint32_t v = bg;
    for (const Open& o : open_) {
      const LayerSpans::Span& s = L.spans_[o.span];
      if (x < s.from) {
        nx = std::min(nx, s.from);
      } else {
        nx = std::min(nx, s.to);
        v = OverPixel(v, L.bands_[o.band].paint, s.ma);
      }
    }
    emit(nx, v);
    x = nx;
    size_t keep = 0;
    for (size_t i = 0; i < open_.size(); ++i) {
      Open o = open_[i];
      if (L.spans_[o.span].to <= x) ++o.span;
      if (o.span != o.end) open_[keep++] = o;
    }
    open_.resize(keep);
  }
}

}  // namespace plyframe
