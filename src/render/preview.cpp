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

constexpr Rgb kCaptionBack{24, 24, 24};
constexpr Rgb kCaptionText{220, 220, 220};
constexpr Rgb kClippedSwatch{200, 0, 0};

// Characters in 3 x 5 pixels, rows top to bottom, 3 bits per row (left bit
// first); anything else is blank.
uint16_t Glyph(char c) {
  static constexpr uint16_t kDigits[10] = {
      0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111,
      0b101'101'111'001'001, 0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'001'001'001,
      0b111'101'111'101'111, 0b111'101'111'001'111,
  };
  static constexpr struct {
    char c;
    uint16_t bits;
  } kOthers[] = {
      {'A', 0b010'101'111'101'101}, {'C', 0b011'100'100'100'011}, {'D', 0b110'101'101'101'110},
      {'E', 0b111'100'110'100'111}, {'G', 0b011'100'101'101'011}, {'H', 0b101'101'111'101'101},
      {'I', 0b111'010'010'010'111}, {'L', 0b100'100'100'100'111}, {'M', 0b101'111'111'101'101},
      {'N', 0b110'101'101'101'101}, {'O', 0b010'101'101'101'010}, {'P', 0b110'101'110'100'100},
      {'R', 0b110'101'110'101'101}, {'S', 0b011'100'010'001'110}, {'T', 0b111'010'010'010'010},
      {'U', 0b101'101'101'101'111}, {'Y', 0b101'101'010'010'010}, {'.', 0b000'000'000'000'010},
      {'-', 0b000'000'111'000'000}, {':', 0b000'010'000'010'000},
  };
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  for (const auto& o : kOthers)
    if (o.c == c) return o.bits;
  return 0;
}

// The largest of 1, 2, 5 x 10^k at most v (v > 0).
double RoundDown125(double v) {
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  return v >= 5 * p ? 5 * p : v >= 2 * p ? 2 * p : p;
}

// "12.5" with at most digits decimals, trailing zeros dropped.
std::string Short(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  std::string t = buf;
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t;
}

}  // namespace

// An RGB picture drawn on pixel by pixel; pixels outside it (or at or below
// clipBottom) are left alone.
struct PreviewCanvas::Painter {
  Painter(int32_t w, int32_t h) : width(w), height(h), clipBottom(h), rgb(size_t(w) * size_t(h) * 3) {}
  void Put(int32_t x, int32_t y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= clipBottom) return;
    uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // Text in dots of 2 x 2 pixels from (x, top), 8 pixels a character;
  // returns the x after it.
  int32_t Text(int32_t x, int32_t top, const std::string& t, Rgb c) {
    for (const char ch : t) {
      const uint16_t glyph = Glyph(ch);
      for (int32_t gy = 0; gy < 5; ++gy)
        for (int32_t gx = 0; gx < 3; ++gx)
          if (glyph >> (14 - (gy * 3 + gx)) & 1)
            for (int32_t k = 0; k < 4; ++k) Put(x + 2 * gx + k % 2, top + 2 * gy + k / 2, c);
      x += 8;
    }
    return x;
  }
  // The island mark: a ring about (cx, cy).
  void Ring(int32_t cx, int32_t cy) {
    for (int32_t dy = -5; dy <= 5; ++dy)
      for (int32_t dx = -5; dx <= 5; ++dx) {
        const int32_t d2 = dx * dx + dy * dy;
        if (d2 >= 12 && d2 <= 30) Put(cx + dx, cy + dy, kIsland);
      }
  }

  const int32_t width, height;
  int32_t clipBottom;
  std::vector<uint8_t> rgb;
};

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

std::vector<uint8_t> PreviewCanvas::Pixels(const PreviewCaption* caption) const {
  Painter pic(cw_, ch_ + (caption ? kCaptionHeight : 0));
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
        pic.Put(x, y, inside ? Rgb{0, 0, 0} : kOutsideFrame);
        continue;
      }
      const double h = (t - 1) / span;
      if (inside) {
        const auto v = static_cast<uint8_t>(std::lround(60 + 195 * h));
        pic.Put(x, y, {v, v, v});
      } else {
        pic.Put(x, y, {static_cast<uint8_t>(std::lround(110 + 145 * h)), 0, 0});
      }
    }
  // The frame border: its outermost ring of preview pixels.
  for (int32_t x = fx0_; x < fx1_; ++x) {
    pic.Put(x, fy0_, kBorder);
    pic.Put(x, fy1_ - 1, kBorder);
  }
  for (int32_t y = fy0_; y < fy1_; ++y) {
    pic.Put(fx0_, y, kBorder);
    pic.Put(fx1_ - 1, y, kBorder);
  }
  // Islands: a ring at the centroid and the layer number beside it, each
  // digit with a dark shadow to read on white; nothing reaches the caption.
  pic.clipBottom = ch_;
  for (const Mark& m : marks_) {
    const int32_t cx = static_cast<int32_t>(std::floor(m.x)), cy = static_cast<int32_t>(std::floor(m.y));
    pic.Ring(cx, cy);
    pic.Text(cx + 9, cy - 4, std::to_string(m.layer), Rgb{0, 0, 0});
    pic.Text(cx + 8, cy - 5, std::to_string(m.layer), kIsland);
  }
  pic.clipBottom = pic.height;
  if (caption) drawCaption(pic, *caption);
  return std::move(pic.rgb);
}

// Below the picture: a scale bar in millimetres, the legend of what is
// shown, and the job's layer count, height and resin.
void PreviewCanvas::drawCaption(Painter& pic, const PreviewCaption& c) const {
  for (int32_t y = ch_; y < pic.height; ++y)
    for (int32_t x = 0; x < cw_; ++x) pic.Put(x, y, kCaptionBack);
  const int32_t line1 = ch_ + 6, line2 = ch_ + 22;
  int32_t x = 6;
  // Millimetres per preview pixel across; the bar is a round length of
  // about a fifth of the picture.
  const double mmPerPx = c.mmPerPixelX / scale_;
  if (mmPerPx > 0 && std::isfinite(mmPerPx)) {
    const double mm = RoundDown125(std::max(cw_ / 5, 8) * mmPerPx);
    const auto bar = static_cast<int32_t>(std::lround(mm / mmPerPx));
    for (int32_t bx = 0; bx < bar; ++bx)
      for (int32_t by = 3; by < 7; ++by) pic.Put(x + bx, line1 + by, kCaptionText);
    for (int32_t by = 0; by < 10; ++by) {
      pic.Put(x, line1 + by, kCaptionText);
      pic.Put(x + bar - 1, line1 + by, kCaptionText);
    }
    x = pic.Text(x + bar + 6, line1, Short(mm, 3) + " MM", kCaptionText) + 16;
  }
  if (widened_) {
    for (int32_t by = 0; by < 10; ++by)
      for (int32_t bx = 0; bx < 10; ++bx) pic.Put(x + bx, line1 + by, kClippedSwatch);
    x = pic.Text(x + 14, line1, "CLIPPED", kCaptionText) + 16;
  }
  if (c.islands) {
    pic.Ring(x + 5, line1 + 5);
    pic.Text(x + 14, line1, "ISLAND", kCaptionText);
  }
  pic.Text(6, line2,
           std::to_string(c.layers) + " LAYERS  " + Short(c.heightMM, 2) + " MM HIGH  RESIN " +
               Short(c.resinML, c.resinML < 10 ? 3 : 1) + " ML",
           kCaptionText);
}

// Encodes the picture with the run encoder: each row's runs of equal
// pixels, a row equal to the one above Up-filtered to zeros.
bool PreviewCanvas::Write(const std::string& path, const PreviewCaption& caption, std::string* err) const {
  const std::vector<uint8_t> rgb = Pixels(&caption);
  const int32_t height = ch_ + kCaptionHeight;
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
  if (!enc.Begin(sink, uint32_t(cw_), uint32_t(height), err)) return false;
  const size_t rowBytes = size_t(cw_) * 3;
  std::vector<uint32_t> row(static_cast<size_t>(cw_));
  for (int32_t y = 0; y < height; ++y) {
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
