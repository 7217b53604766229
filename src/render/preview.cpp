#include "render/preview.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/output_file.h"
#include "png/pixel_word.h"
#include "png/png_writer.h"
#include "png/run_png_encoder.h"
#include "raster/lit_runs.h"
#include "raster/rasterizer.h"
#include "raster/run_rows.h"
#include "render/islands.h"
#include "render/render.h"

namespace plyframe {

namespace {

// A side of the model's extent widens the canvas only when it sticks out by
// more than this many image pixels (less is not visible in a preview).
constexpr double kWidenPx = 0.5;
// The canvas reaches at most this many frame sizes beyond each frame edge,
// so that a huge model still leaves a visible frame.
constexpr double kReachFrames = 4;

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kOutsideFrame{48, 48, 48};
constexpr Rgb kBorder{0, 140, 255};
constexpr Rgb kIsland{255, 200, 0};

// Digits 0-9 in 3 x 5 pixels, rows top to bottom, 3 bits per row (left bit
// first).
constexpr uint16_t kDigits[10] = {
    0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111,
    0b101'101'111'001'001, 0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'001'001'001,
    0b111'101'111'101'111, 0b111'101'111'001'111,
};

}  // namespace

PreviewCanvas::PreviewCanvas(int32_t width, int32_t height) {
  setup(width, height, 0, 0, 0, 0);
}

PreviewCanvas::PreviewCanvas(int32_t width, int32_t height, double left, double top, double right,
                             double bottom) {
  setup(width, height, left, top, right, bottom);
}

void PreviewCanvas::setup(int32_t width, int32_t height, double left, double top, double right,
                          double bottom) {
  fw_ = std::max(width, 1);
  fh_ = std::max(height, 1);
  double x0 = 0, y0 = 0, x1 = fw_, y1 = fh_;
  const double reachX = kReachFrames * fw_, reachY = kReachFrames * fh_;
  // NaN sides compare false and leave the frame as it is.
  if (left < -kWidenPx) x0 = std::max(left, -reachX);
  if (top < -kWidenPx) y0 = std::max(top, -reachY);
  if (right > fw_ + kWidenPx) x1 = std::min(right, fw_ + reachX);
  if (bottom > fh_ + kWidenPx) y1 = std::min(bottom, fh_ + reachY);
  widened_ = x0 < 0 || y0 < 0 || x1 > fw_ || y1 > fh_;
  ox_ = x0;
  oy_ = y0;
  const double uw = x1 - x0, uh = y1 - y0;
  scale_ = std::min(1.0, kLongestSide / std::max(uw, uh));
  cw_ = std::clamp(static_cast<int32_t>(std::ceil(uw * scale_ - 1e-6)), 1, kLongestSide);
  ch_ = std::clamp(static_cast<int32_t>(std::ceil(uh * scale_ - 1e-6)), 1, kLongestSide);
  // Preview pixels whose centre lies in the frame.
  auto firstCentreAtOrAfter = [&](double v, double origin, int32_t n) {
    return std::clamp(static_cast<int32_t>(std::ceil((v - origin) * scale_ - 0.5)), 0, n);
  };
  fx0_ = firstCentreAtOrAfter(0, ox_, cw_);
  fx1_ = std::max(firstCentreAtOrAfter(fw_, ox_, cw_), fx0_ + (fx0_ < cw_ ? 1 : 0));
  fy0_ = firstCentreAtOrAfter(0, oy_, ch_);
  fy1_ = std::max(firstCentreAtOrAfter(fh_, oy_, ch_), fy0_ + (fy0_ < ch_ ? 1 : 0));
  rows_.assign(size_t(ch_), std::vector<Piece>{Piece{cw_, 0}});
  auto map = [&](std::vector<int32_t>& to, int32_t n, double origin, int32_t last) {
    to.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
      to[size_t(i)] = std::clamp(static_cast<int32_t>(std::floor((i + 0.5 - origin) * scale_)), 0, last);
  };
  // No layer image is wider or taller than the frame limit; a frame beyond
  // it renders nothing, so its maps stop there.
  map(colOf_, std::min(fw_, kMaxFrameSide), ox_, cw_ - 1);
  map(rowOf_, std::min(fh_, kMaxFrameSide), oy_, ch_ - 1);
}

void PreviewCanvas::raise(const Span& s, int32_t layer) {
  std::vector<Piece>& p = rows_[size_t(s.row)];
  scratch_.clear();
  auto emit = [&](int32_t end, int32_t v) {
    if (!scratch_.empty() && scratch_.back().layer == v) {
      scratch_.back().end = end;
    } else {
      scratch_.push_back({end, v});
    }
  };
  int32_t start = 0;
  for (const Piece& q : p) {
    if (q.end <= s.from || start >= s.to) {
      emit(q.end, q.layer);
    } else {
      // The piece meets [from, to): raised there, kept on either side.
      if (start < s.from) emit(s.from, q.layer);
      emit(std::min(q.end, s.to), std::max(q.layer, layer));
      if (q.end > s.to) emit(q.end, q.layer);
    }
    start = q.end;
  }
  p.swap(scratch_);
}

void PreviewCanvas::AddLayer(int32_t layer, const LitRuns& lit, const Area& areas, bool checkBackBeforeEmpty) {
  // Each image pixel falls in the preview pixel that holds its centre; the
  // runs of the image rows that meet in one preview row are merged before
  // the canvas is locked.  A row with the same runs as the row above adds
  // nothing new and is passed over.
  thread_local std::vector<std::pair<int32_t, int32_t>> cur;
  thread_local std::vector<Span> spans;
  spans.clear();
  const int32_t rows = std::min({lit.height, static_cast<int32_t>(lit.rowStart.size()) - 1,
                                  static_cast<int32_t>(rowOf_.size())});
  const int32_t cols = static_cast<int32_t>(colOf_.size());
  auto sameAsAbove = [&](int32_t r) {
    if (r == 0) return false;
    const uint32_t a = lit.rowStart[size_t(r) - 1], b = lit.rowStart[size_t(r)], e = lit.rowStart[size_t(r) + 1];
    return e - b == b - a && std::equal(lit.runs.begin() + b, lit.runs.begin() + e, lit.runs.begin() + a);
  };
  for (int32_t r = 0; r < rows;) {
    const int32_t pr = rowOf_[size_t(r)];
    cur.clear();
    for (bool first = true; r < rows && rowOf_[size_t(r)] == pr; ++r, first = false) {
      if (!first && sameAsAbove(r)) continue;
      for (uint32_t i = lit.rowStart[size_t(r)]; i < lit.rowStart[size_t(r) + 1]; ++i) {
        const auto [lo, hi] = lit.runs[i];
        if (lo >= hi || lo < 0 || hi > cols) continue;
        cur.emplace_back(colOf_[size_t(lo)], colOf_[size_t(hi) - 1] + 1);
      }
    }
    if (cur.empty()) continue;
    std::sort(cur.begin(), cur.end());
    Span s{pr, cur[0].first, cur[0].second};
    for (size_t k = 1; k < cur.size(); ++k) {
      if (cur[k].first <= s.to) {
        s.to = std::max(s.to, cur[k].second);
      } else {
        spans.push_back(s);
        s = Span{pr, cur[k].first, cur[k].second};
      }
    }
    spans.push_back(s);
  }
  if (widened_) addOutside(areas, checkBackBeforeEmpty, spans);
  std::lock_guard lk(mu_);
  for (const Span& s : spans) raise(s, layer);
}

// The layer's polygons painted at preview scale as the layer was painted;
// appends the lit preview pixels outside the frame to out.
void PreviewCanvas::addOutside(const Area& areas, bool checkBackBeforeEmpty, std::vector<Span>& out) const {
  thread_local Rasterizer raster;
  thread_local RunRows canvas;
  thread_local std::vector<Point> pts;
  thread_local LitRuns lit;
  canvas.Reset(cw_, ch_, PixelWord(0, 0, 0, 255));
  for (const Polygon& poly : areas.Polygon) {
    pts.clear();
    for (const Point& p : poly.Points)
      pts.push_back({static_cast<float>((p.X - ox_) * scale_), static_cast<float>((p.Y - oy_) * scale_)});
    bool solid = poly.Filled;
    if (checkBackBeforeEmpty && !solid && !pts.empty()) {
      const float x = pts[0].X, y = pts[0].Y;
      const bool inside = x >= 0 && y >= 0 && x < float(cw_) && y < float(ch_);
      solid = !inside || Channel(canvas.PixelAt(int32_t(y), int32_t(x)), 0) == 0;
    }
    const uint8_t v = solid ? 255 : 0;
    canvas.FillPolygon(raster, pts, v, v, v);
  }
  canvas.Lit(lit);
  for (int32_t r = 0; r < lit.height; ++r) {
    const bool rowInside = r >= fy0_ && r < fy1_;
    for (uint32_t i = lit.rowStart[size_t(r)]; i < lit.rowStart[size_t(r) + 1]; ++i) {
      const auto [lo, hi] = lit.runs[i];
      if (!rowInside) {
        out.push_back({r, lo, hi});
        continue;
      }
      if (lo < fx0_) out.push_back({r, lo, std::min(hi, fx0_)});
      if (hi > fx1_) out.push_back({r, std::max(lo, fx1_), hi});
    }
  }
}

void PreviewCanvas::MarkIslands(int32_t layer, const IslandReport& r) {
  std::lock_guard lk(mu_);
  for (const IslandReport::Island& i : r.all) {
    if (marks_.size() >= kMaxMarks) break;
    marks_.push_back({layer, static_cast<float>((i.cx - ox_) * scale_), static_cast<float>((i.cy - oy_) * scale_)});
  }
}

std::vector<uint8_t> PreviewCanvas::Pixels() const {
  std::vector<uint8_t> rgb(size_t(cw_) * size_t(ch_) * 3);
  auto put = [&](int32_t x, int32_t y, Rgb c) {
    if (x < 0 || y < 0 || x >= cw_ || y >= ch_) return;
    uint8_t* p = rgb.data() + (size_t(y) * size_t(cw_) + size_t(x)) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  std::lock_guard lk(mu_);
  int32_t highest = 0;
  for (const std::vector<Piece>& row : rows_)
    for (const Piece& q : row) highest = std::max(highest, q.layer);
  // Shades from layer 1 to the highest layer lit: grey inside the frame,
  // red outside it.
  const double span = std::max(highest - 1, 1);
  for (int32_t y = 0; y < ch_; ++y)
    for (int32_t x = 0, i = 0; x < cw_; ++x) {
      while (rows_[size_t(y)][size_t(i)].end <= x) ++i;
      const int32_t t = rows_[size_t(y)][size_t(i)].layer;
      const bool inside = x >= fx0_ && x < fx1_ && y >= fy0_ && y < fy1_;
      if (t == 0) {
        put(x, y, inside ? Rgb{0, 0, 0} : kOutsideFrame);
        continue;
      }
      const double h = (t - 1) / span;
      if (inside) {
        const auto v = static_cast<uint8_t>(std::lround(60 + 195 * h));
        put(x, y, {v, v, v});
      } else {
        put(x, y, {static_cast<uint8_t>(std::lround(110 + 145 * h)), 0, 0});
      }
    }
  // The frame border: its outermost ring of preview pixels.
  for (int32_t x = fx0_; x < fx1_; ++x) {
    put(x, fy0_, kBorder);
    put(x, fy1_ - 1, kBorder);
  }
  for (int32_t y = fy0_; y < fy1_; ++y) {
    put(fx0_, y, kBorder);
    put(fx1_ - 1, y, kBorder);
  }
  // Islands: a ring at the centroid and the layer number beside it, in
  // digits of 2 x 2 pixels, each with a dark shadow to read on white.
  for (const Mark& m : marks_) {
    const int32_t cx = static_cast<int32_t>(std::floor(m.x)), cy = static_cast<int32_t>(std::floor(m.y));
    for (int32_t dy = -5; dy <= 5; ++dy)
      for (int32_t dx = -5; dx <= 5; ++dx) {
        const int32_t d2 = dx * dx + dy * dy;
        if (d2 >= 12 && d2 <= 30) put(cx + dx, cy + dy, kIsland);
      }
    const std::string digits = std::to_string(m.layer);
    for (const int32_t shadow : {1, 0}) {
      int32_t x = cx + 8;
      for (const char d : digits) {
        const uint16_t glyph = kDigits[d - '0'];
        for (int32_t gy = 0; gy < 5; ++gy)
          for (int32_t gx = 0; gx < 3; ++gx) {
            if (!(glyph >> (14 - (gy * 3 + gx)) & 1)) continue;
            for (int32_t k = 0; k < 4; ++k)
              put(x + 2 * gx + k % 2 + shadow, cy - 5 + 2 * gy + k / 2 + shadow, shadow ? Rgb{0, 0, 0} : kIsland);
          }
        x += 8;
      }
    }
  }
  return rgb;
}

// Encodes the picture with the run encoder: each row's runs of equal
// pixels, a row equal to the one above Up-filtered to zeros.
bool PreviewCanvas::Write(const std::string& path, std::string* err) const {
  const std::vector<uint8_t> rgb = Pixels();
  // The picture is small: encoded in memory, then written under a unique
  // temporary name and renamed into place (never through a link or a FIFO
  // that happens to sit at a fixed temporary name).
  struct StringSink : PngSink {
    std::string bytes;
    bool Write(const uint8_t* data, size_t len, std::string*) override {
      bytes.append(reinterpret_cast<const char*>(data), len);
      return true;
    }
  } sink;
  RunPngEncoder enc;
  if (!enc.Begin(sink, uint32_t(cw_), uint32_t(ch_), err)) return false;
  const size_t rowBytes = size_t(cw_) * 3;
  std::vector<uint32_t> row(static_cast<size_t>(cw_));
  for (int32_t y = 0; y < ch_; ++y) {
    const uint8_t* p = rgb.data() + size_t(y) * rowBytes;
    if (y > 0 && std::equal(p, p + rowBytes, p - rowBytes)) {
      enc.UpZeroRow();
      continue;
    }
    for (int32_t x = 0; x < cw_; ++x, p += 3) row[size_t(x)] = PixelWord(p[0], p[1], p[2], 255);
    enc.BeginRow();
    enc.PixelsAsRuns(row.data(), row.size());
  }
  if (!enc.Finish(err)) return false;
  return WriteFileAtomically(path, sink.bytes, err);
}

}  // namespace plyframe
