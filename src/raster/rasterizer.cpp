#include "raster/rasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace plyframe {

double QuantizeCoordinate(double v) {
  // 2^23 pixels is far beyond any frame, and 2^31 subpixels keep every later
  // product of coordinates well inside double precision.
  constexpr double kLimit = 2147483648.0;  // 2^23 pixels in 1/256 units
  double s = v * 256.0;
  if (std::isnan(s)) return 0.0;
  s = std::clamp(s, -kLimit, kLimit);
  // Truncation toward zero, exact within the clamp (and no libm call).
  return double(static_cast<int64_t>(s)) / 256.0;
}

void Rasterizer::prepare(int32_t width) {
  if (width_ != width || cover_.size() != size_t(width) + 1) {
    width_ = width;
    cover_.assign(size_t(width) + 1, 0.0);
    area_.assign(size_t(width) + 1, 0.0);
    touched_.assign((size_t(width) + 1 + 63) / 64, 0);
    touchedWords_.assign((touched_.size() + 63) / 64, 0);
  }
  touchedLo_ = kNoneTouched;
  touchedHi_ = -1;
}

inline void Rasterizer::deposit(int32_t cell, double cover, double area) {
  cover_[cell] += cover;
  area_[cell] += area;
  const int32_t word = cell >> 6;
  touched_[word] |= uint64_t{1} << (cell & 63);
  touchedWords_[word >> 6] |= uint64_t{1} << (word & 63);
}

// The words of touched_ from cell lo's to cell hi's are among those in use.
inline void Rasterizer::touch(int32_t lo, int32_t hi) {
  touchedLo_ = std::min(touchedLo_, lo >> 6);
  touchedHi_ = std::max(touchedHi_, hi >> 6);
}

namespace {
// ceil(v) - 1 for 0 < v < 2^31, without a libm call: the last cell a piece
// ending at v reaches.
inline int32_t LastCell(double v) {
  const int32_t t = static_cast<int32_t>(v);
  return double(t) == v ? t - 1 : t;
}
}  // namespace

// One edge's piece within one row, from (xa, ya) to (xb, yb) with ya < yb.
// Parts left of the image become a vertical run along x = 0 (they only add
// cover to everything on their right); parts right of it are dropped.
void Rasterizer::depositRow(double xa, double ya, double xb, double yb, double sign) {
  const double W = width_;
  {
    // The usual piece: inside the image and within one cell.  Its height is
    // yb - ya whichever end is left (IEEE subtraction is antisymmetric) and
    // the mean of its ends does not depend on their order: the same sums
    // as the general way below.
    const double lo = xa < xb ? xa : xb, hi = xa < xb ? xb : xa;
    if (lo >= 0 && hi <= W) {
      const int32_t c0 = static_cast<int32_t>(lo);
      if (hi <= c0 + 1.0) {
        if (c0 < width_) {
          const double h = yb - ya;
          deposit(c0, sign * h, sign * h * ((lo + hi) * 0.5 - c0));
          touch(c0, c0);
        }
        return;
      }
    }
  }
  double xl = xa, yl = ya, xr = xb, yr = yb;
  if (xl > xr) {
    std::swap(xl, xr);
    std::swap(yl, yr);
  }
  if (xr <= 0) {
    deposit(0, sign * (yb - ya), 0.0);
    touch(0, 0);
    return;
  }
  if (xl >= W) return;
  // y along the piece as a function of x (xl < xr here unless the piece is
  // vertical, which never needs clipping).
  auto yAt = [&](double x) { return yl + (x - xl) * ((yr - yl) / (xr - xl)); };
  if (xl < 0) {
    const double y0 = yAt(0.0);
    deposit(0, sign * std::fabs(y0 - yl), 0.0);
    touch(0, 0);
    yl = y0;
    xl = 0.0;
  }
  if (xr > W) {
    yr = yAt(W);
    xr = W;
  }
  const int32_t c0 = static_cast<int32_t>(xl);  // xl >= 0: truncation is floor
  int32_t c1 = LastCell(xr);  // xr > 0 here
  if (c1 <= c0) {
    // Within one cell (or vertical, possibly on the cell's left border).
    const double h = std::fabs(yr - yl);
    const double fx = (xl + xr) * 0.5 - c0;
    if (c0 < width_) {
      deposit(c0, sign * h, sign * h * fx);
      touch(c0, c0);
    }
    return;
  }
  touch(c0, c1);
  const double slope = (yr - yl) / (xr - xl);
  double xs = xl, ys = yl;
  for (int32_t c = c0; c <= c1; ++c) {
    double xe, ye;
    if (c == c1) {
      xe = xr;
      ye = yr;
    } else {
      xe = c + 1.0;
      ye = yl + (xe - xl) * slope;
    }
    const double h = std::fabs(ye - ys);
    deposit(c, sign * h, sign * h * ((xs + xe) * 0.5 - c));
    xs = xe;
    ys = ye;
  }
}

namespace {
// Mask value of an accumulated coverage in pixel units (1.0 = once covered).
inline uint32_t MaskValue(double v) {
  const double a = std::fabs(v) * 65536.0 + 0.5;
  return EvenOddCoverage(static_cast<int64_t>(a));
}

}  // namespace

// Visits the touched cells of the row in ascending order, clearing their
// marks.
template <class Visit>
void Rasterizer::takeTouched(Visit&& visit) {
  for (int32_t s = touchedLo_ >> 6; s <= touchedHi_ >> 6; ++s) {
    uint64_t words = touchedWords_[size_t(s)];
    touchedWords_[size_t(s)] = 0;
    while (words) {
      const int32_t w = s * 64 + std::countr_zero(words);
      words &= words - 1;
      uint64_t bits = touched_[size_t(w)];
      touched_[size_t(w)] = 0;
      while (bits) {
        const int32_t c = w * 64 + std::countr_zero(bits);
        bits &= bits - 1;
        visit(c);
      }
    }
  }
}

// The touched cells of the current row as spans: each touched cell alone,
// the cells between them as one span of the cover accumulated so far
// (skipped when it paints nothing).
void Rasterizer::sweepSpans(int32_t rowIndex, SpanSink& out) {
  spans_.clear();
  if (touchedHi_ < touchedLo_) return;
  auto add = [&](int32_t from, int32_t to, uint32_t ma) {
    if (ma == 0) return;
    spans_.push_back({from, to, ma});
  };
  const int32_t first = touchedLo_ * 64 + std::countr_zero(touched_[touchedLo_]);
  double acc = 0.0;
  int32_t runFrom = first;
  takeTouched([&](int32_t c) {
    if (runFrom < c) add(runFrom, c, MaskValue(acc));
    const double cover = cover_[c];
    const double v = acc + cover - area_[c];
    cover_[c] = 0.0;
    area_[c] = 0.0;
    acc += cover;
    if (c < width_) add(c, c + 1, MaskValue(v));
    runFrom = c + 1;
  });
  if (runFrom < width_) add(runFrom, width_, MaskValue(acc));
  touchedLo_ = kNoneTouched;
  touchedHi_ = -1;
  if (!spans_.empty()) out.Spans(rowIndex, spans_);
}

// The net cover of the active (vertical) edges within [top, bottom) by
// column position, ascending.
void Rasterizer::signature(double top, double bottom) {
  signature_.clear();
  for (const uint32_t k : active_) {
    const Edge& e = edges_[k];
    const double h = std::min(e.y1, bottom) - std::max(e.y0, top);
    auto at = signature_.end();
    while (at != signature_.begin() && (at - 1)->first > e.x0) --at;
    if (at != signature_.begin() && (at - 1)->first == e.x0) {
      (at - 1)->second += e.sign * h;
    } else {
      signature_.insert(at, {e.x0, e.sign * h});
    }
  }
}

void Rasterizer::FillPolygonSpans(const std::vector<Point>& pts, int32_t width, int32_t height,
                                  SpanSink& out) {
  if (pts.size() < 3 || width <= 0 || height <= 0) return;
  prepare(width);
  scan(pts, height, out);
}

void Rasterizer::scan(const std::vector<Point>& pts, int32_t H, SpanSink& out) {
  const size_t n = pts.size();

  edges_.clear();
  bool rectilinear = true;  // only vertical edges (and horizontal ones, which cover nothing)
  double px = QuantizeCoordinate(pts[n - 1].X), py = QuantizeCoordinate(pts[n - 1].Y);
  for (size_t i = 0; i < n; ++i) {
    const double qx = QuantizeCoordinate(pts[i].X), qy = QuantizeCoordinate(pts[i].Y);
    const double x0 = px, y0 = py;
    px = qx;
    py = qy;
    if (y0 == qy) continue;  // horizontal edges cover nothing
    if (y0 < qy) {
      edges_.push_back(Edge{x0, y0, qx, qy, 0, 1.0, 0, 0});
    } else {
      edges_.push_back(Edge{qx, qy, x0, y0, 0, -1.0, 0, 0});
    }
    rectilinear = rectilinear && x0 == qx;
  }
  // A polygon of vertical edges only deposits exact multiples of 2^-17
  // pixel, whose sums do not depend on how its walls are cut: the
  // collinear pieces of a wall (a mesh's wall cut from many triangles) are
  // joined into one edge, so that its rows repeat.
  if (repeats_ && rectilinear && edges_.size() > 1) {
    auto joins = [](const Edge& a, const Edge& b) {
      return a.x0 == b.x0 && a.sign == b.sign && (a.sign > 0 ? a.y1 == b.y0 : a.y0 == b.y1);
    };
    size_t kept = 0;
    for (size_t i = 0; i < edges_.size(); ++i) {
      if (kept > 0 && joins(edges_[kept - 1], edges_[i])) {
        Edge& a = edges_[kept - 1];
        a.y0 = std::min(a.y0, edges_[i].y0);
        a.y1 = std::max(a.y1, edges_[i].y1);
      } else {
        edges_[kept++] = edges_[i];
      }
    }
    edges_.resize(kept);
    if (kept > 1 && joins(edges_.back(), edges_.front())) {
      edges_.front().y0 = std::min(edges_.front().y0, edges_.back().y0);
      edges_.front().y1 = std::max(edges_.front().y1, edges_.back().y1);
      edges_.pop_back();
    }
  }
  size_t kept = 0;
  for (Edge e : edges_) {
    if (e.y1 <= 0 || e.y0 >= H) continue;
    if (std::min(e.x0, e.x1) >= width_) continue;  // right of the image: no effect
    e.dxdy = (e.x1 - e.x0) / (e.y1 - e.y0);
    e.rowFirst = static_cast<int32_t>(std::max(e.y0, 0.0));  // floor of a value >= 0
    e.rowLast = LastCell(std::min(e.y1, double(H)));           // 0 < y1
    edges_[kept++] = e;
  }
  edges_.resize(kept);
  if (edges_.empty()) return;
  // Edges in order of their first row.  An 8-byte key per edge is sorted
  // instead of the edges themselves; std::sort's moves depend only on the
  // comparisons, so the order (and with it the order of the coverage sums)
  // is the one sorting the edges would give.
  order_.resize(edges_.size());
  for (size_t i = 0; i < edges_.size(); ++i) order_[i] = EdgeKey{edges_[i].rowFirst, uint32_t(i)};
  std::sort(order_.begin(), order_.end(),
            [](const EdgeKey& x, const EdgeKey& y) { return x.rowFirst < y.rowFirst; });

  active_.clear();
  size_t next = 0;
  int32_t row = order_[0].rowFirst;
  // A row whose active edges are all vertical deposits exact multiples of
  // 2^-17 pixel (coordinates are whole 1/256ths), whose sums do not depend
  // on their order: it deposits what the row before deposited when both
  // have the same net cover at the same columns (the row's signature),
  // however the edges are cut into pieces, and its spans are those of the
  // row before, given again.
  bool haveSignature = false;
  while (row < H) {
    while (next < order_.size() && order_[next].rowFirst <= row) {
      active_.push_back(order_[next].edge);
      ++next;
    }
    if (active_.empty()) {
      if (next >= order_.size()) break;
      row = order_[next].rowFirst;
      haveSignature = false;
      continue;
    }
    const double top = row, bottom = row + 1.0;
    bool vertical = true, whole = true;
    for (const uint32_t k : active_) {
      const Edge& e = edges_[k];
      if (e.x0 != e.x1) {
        vertical = false;
        break;
      }
      if (e.y0 > top || e.y1 < bottom) whole = false;
    }
    bool repeated = false;
    if (vertical && repeats_) {
      signature(top, bottom);
      repeated = haveSignature && signature_ == lastSignature_;
      if (!repeated) lastSignature_.swap(signature_);
      haveSignature = true;
    } else {
      haveSignature = false;
    }
    // With every edge spanning the row whole, the repeat lasts while no
    // edge starts: through the last row that each edge covers whole.
    int32_t last = row;
    if (repeated && whole) {
      last = H - 1;
      if (next < order_.size()) last = std::min(last, order_[next].rowFirst - 1);
      for (const uint32_t k : active_) {
        const double y1 = edges_[k].y1;
        if (y1 < double(last) + 1.0) last = static_cast<int32_t>(std::floor(y1)) - 1;
      }
    }
    if (repeated) {
      if (!spans_.empty()) out.RepeatSpans(row, last - row + 1, spans_);
      row = last;
    }
    for (size_t k = 0; k < active_.size();) {
      const Edge& e = edges_[active_[k]];
      if (!repeated) {
        const double ya = std::max(e.y0, top), yb = std::min(e.y1, bottom);
        const double xa = ya == e.y0 ? e.x0 : e.x0 + (ya - e.y0) * e.dxdy;
        const double xb = yb == e.y1 ? e.x1 : e.x0 + (yb - e.y0) * e.dxdy;
        depositRow(xa, ya, xb, yb, e.sign);
      }
      if (e.rowLast <= row) {
        active_[k] = active_.back();
        active_.pop_back();
      } else {
        ++k;
      }
    }
    if (!repeated) sweepSpans(row, out);
    ++row;
  }
}

}  // namespace plyframe
