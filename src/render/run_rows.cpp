#include "render/run_rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "render/islands.h"
#include "render/run_png_encoder.h"

namespace plyframe {

namespace {

// The paint (r, g, b, 255) laid with mask value ma over the pixel word d,
// channel by channel as the pixel rasteriser composites.
uint32_t Over(uint32_t d, uint8_t r, uint8_t g, uint8_t b, uint32_t ma) {
  if (ma == 65535) return RGBAImage::Pack(r, g, b, 255);
  uint8_t p[4];
  std::memcpy(p, &d, 4);
  p[0] = CompositeChannel(p[0], r, ma);
  p[1] = CompositeChannel(p[1], g, ma);
  p[2] = CompositeChannel(p[2], b, ma);
  p[3] = CompositeChannel(p[3], 255, ma);
  std::memcpy(&d, p, 4);
  return d;
}

}  // namespace

void RunRows::Reset(int32_t width, int32_t height, uint32_t background) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  background_ = background;
  if (rows_.size() < size_t(height_)) rows_.resize(size_t(height_));
  for (int32_t r = 0; r < height_; ++r) rows_[size_t(r)].clear();
}

uint32_t RunRows::PixelAt(int32_t row, int32_t col) const {
  const std::vector<Piece>& p = rows_[size_t(row)];
  if (p.empty()) return background_;
  const auto it = std::upper_bound(p.begin(), p.end(), col,
                                   [](int32_t c, const Piece& q) { return c < q.end; });
  return it->value;
}

void RunRows::FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g,
                          uint8_t b) {
  r_ = r;
  g_ = g;
  b_ = b;
  raster.FillPolygonSpans(pts, width_, height_, *this);
}

// Replaces the pieces that the spans touch by their composited values.
void RunRows::Spans(int32_t row, const std::vector<Rasterizer::SpanSink::Span>& spans) {
  std::vector<Piece>& p = rows_[size_t(row)];
  if (p.empty()) p.push_back({width_, background_});
  const int32_t lo = spans.front().from, hi = spans.back().to;
  // Pieces [a, z) overlap [lo, hi); piece a starts at `start`.
  const size_t a = size_t(std::upper_bound(p.begin(), p.end(), lo,
                                           [](int32_t c, const Piece& q) { return c < q.end; }) -
                          p.begin());
  size_t z = a;
  while (z < p.size() && p[z].end < hi) ++z;
  ++z;  // the piece holding column hi - 1
  int32_t start = a == 0 ? 0 : p[a - 1].end;
  scratch_.clear();
  auto emit = [&](int32_t end, uint32_t v) {
    if (!scratch_.empty() && scratch_.back().value == v) {
      scratch_.back().end = end;
    } else {
      scratch_.push_back({end, v});
    }
  };
  size_t i = a;
  int32_t col = start;
  for (const auto& s : spans) {
    while (col < s.from) {  // untouched columns
      const int32_t e = std::min(p[i].end, s.from);
      emit(e, p[i].value);
      col = e;
      if (col == p[i].end) ++i;
    }
    while (col < s.to) {
      const int32_t e = std::min(p[i].end, s.to);
      emit(e, Over(p[i].value, r_, g_, b_, s.ma));
      col = e;
      if (col == p[i].end) ++i;
    }
  }
  if (col < p[z - 1].end) emit(p[z - 1].end, p[z - 1].value);
  // Splice the new pieces in place of [a, z).
  const size_t old = z - a, fresh = scratch_.size();
  if (fresh > old) {
    p.insert(p.begin() + ptrdiff_t(z), fresh - old, Piece{});
  } else if (fresh < old) {
    p.erase(p.begin() + ptrdiff_t(a + fresh), p.begin() + ptrdiff_t(z));
  }
  std::copy(scratch_.begin(), scratch_.end(), p.begin() + ptrdiff_t(a));
}

void RunRows::Paint(RGBAImage& img) const {
  for (int32_t r = 0; r < height_; ++r) {
    uint32_t* row = img.Row(r);
    const std::vector<Piece>& p = rows_[size_t(r)];
    if (p.empty()) {
      RGBAImage::FillWords(row, size_t(width_), background_);
      continue;
    }
    int32_t c = 0;
    for (const Piece& q : p) {
      RGBAImage::FillWords(row + c, size_t(q.end - c), q.value);
      c = q.end;
    }
  }
}

bool RunRows::Encode(PngSink& sink, std::string* err) const {
  thread_local RunPngEncoder enc;
  if (!enc.Begin(sink, uint32_t(width_), uint32_t(height_), err)) return false;
  for (int32_t r = 0; r < height_; ++r) {
    enc.BeginRow();
    const std::vector<Piece>& p = rows_[size_t(r)];
    if (p.empty()) {
      enc.Run(background_, uint64_t(width_));
      continue;
    }
    int32_t c = 0;
    for (const Piece& q : p) {
      if (q.end - c == 1) {
        enc.Pixels(&q.value, 1);
      } else {
        enc.Run(q.value, uint64_t(q.end - c));
      }
      c = q.end;
    }
  }
  return enc.Finish(err);
}

bool RunRows::SaveToFile(const std::string& filePath, std::string* err) const {
  return WritePngFile(filePath, [this](PngSink& sink, std::string* e) { return Encode(sink, e); }, err);
}

void RunRows::Lit(LitRuns& out) const {
  const uint32_t colour = RGBAImage::Pack(255, 255, 255, 0);
  out.height = height_;
  out.rowStart.assign(size_t(height_) + 1, 0);
  out.runs.clear();
  const bool litBackground = (background_ & colour) != 0;
  for (int32_t r = 0; r < height_; ++r) {
    out.rowStart[size_t(r)] = static_cast<uint32_t>(out.runs.size());
    const std::vector<Piece>& p = rows_[size_t(r)];
    if (p.empty()) {
      if (litBackground && width_ > 0) out.runs.emplace_back(0, width_);
      continue;
    }
    int32_t c = 0, start = -1;
    for (const Piece& q : p) {
      const bool lit = (q.value & colour) != 0;
      if (lit && start < 0) start = c;
      if (!lit && start >= 0) {
        out.runs.emplace_back(start, c);
        start = -1;
      }
      c = q.end;
    }
    if (start >= 0) out.runs.emplace_back(start, c);
  }
  out.rowStart[size_t(height_)] = static_cast<uint32_t>(out.runs.size());
}

}  // namespace plyframe
