// Contour bands: edges by horizontal band, exact meeting and point tests.
#include "render/contour_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace plyframe {

namespace {

namespace cl = ClipperLib;
using Wide = __int128;

// The side of c from the line a -> b: 1 left, -1 right, 0 on it.
int Side(cl::cInt ax, cl::cInt ay, cl::cInt bx, cl::cInt by, cl::cInt cx, cl::cInt cy) {
  const Wide v = Wide(bx - ax) * Wide(cy - ay) - Wide(by - ay) * Wide(cx - ax);
  return (v > 0) - (v < 0);
}

// Whether c, on the line through a and b, lies on the segment.
bool Within(cl::cInt ax, cl::cInt ay, cl::cInt bx, cl::cInt by, cl::cInt cx, cl::cInt cy) {
  return std::min(ax, bx) <= cx && cx <= std::max(ax, bx) && std::min(ay, by) <= cy && cy <= std::max(ay, by);
}

// Whether the closed segments a-b and c-d have a point in common.
bool SegmentsMeet(cl::cInt ax, cl::cInt ay, cl::cInt bx, cl::cInt by, cl::cInt cx, cl::cInt cy, cl::cInt dx,
                  cl::cInt dy) {
  const int s1 = Side(ax, ay, bx, by, cx, cy), s2 = Side(ax, ay, bx, by, dx, dy);
  const int s3 = Side(cx, cy, dx, dy, ax, ay), s4 = Side(cx, cy, dx, dy, bx, by);
  if (s1 != s2 && s3 != s4) return true;
  return (s1 == 0 && Within(ax, ay, bx, by, cx, cy)) || (s2 == 0 && Within(ax, ay, bx, by, dx, dy)) ||
         (s3 == 0 && Within(cx, cy, dx, dy, ax, ay)) || (s4 == 0 && Within(cx, cy, dx, dy, bx, by));
}

// Pair tests per edge before the bands give up: a slice's contours need a
// few; a crowd of edges through one place (a fan, a scribble) needs many.
constexpr size_t kPairsPerEdge = 16;

}  // namespace

size_t ContourBands::bandOf(cl::cInt y) const {
  if (y <= minY_) return 0;
  const size_t b = size_t((y - minY_) >> shift_);
  return std::min(b, bandStart_.size() - 2);
}

bool ContourBands::Build(const cl::Paths& paths) {
  edges_.clear();
  pathSize_.clear();
  entries_.clear();
  size_t count = 0;
  for (const cl::Path& p : paths) {
    if (p.size() < 3) return false;
    count += p.size();
  }
  if (count == 0 || count > (size_t(1) << 30)) return false;
  edges_.reserve(count);
  pathSize_.reserve(paths.size());
  minY_ = paths[0][0].Y;
  maxY_ = minY_;
  double rise = 0;
  for (size_t pi = 0; pi < paths.size(); ++pi) {
    const cl::Path& p = paths[pi];
    pathSize_.push_back(uint32_t(p.size()));
    for (size_t i = 0; i < p.size(); ++i) {
      const cl::IntPoint& a = p[i];
      const cl::IntPoint& b = p[i + 1 == p.size() ? 0 : i + 1];
      edges_.push_back(Edge{a.X, a.Y, b.X, b.Y, uint32_t(pi), uint32_t(i)});
      minY_ = std::min(minY_, a.Y);
      maxY_ = std::max(maxY_, a.Y);
      rise += double(b.Y > a.Y ? b.Y - a.Y : a.Y - b.Y);
    }
  }
  // Bands about twice as high as an edge rises on average, so that an edge
  // lies in two or three of them, a power of two high; never more bands
  // than twice the edges.
  const double height = double(maxY_ - minY_) + 1;
  const double want = std::max({1.0, 2 * rise / double(count), height / double(2 * count + 1)});
  shift_ = 0;
  while (shift_ < 62 && double(cl::cInt(1) << shift_) < want) ++shift_;
  const size_t bands = size_t((maxY_ - minY_) >> shift_) + 1;
  bandStart_.assign(bands + 1, 0);
  bandWidest_.assign(bands, 0);

  // Each edge goes into every band that its rows, one unit either way, reach.
  span_.resize(edges_.size());
  for (size_t ei = 0; ei < edges_.size(); ++ei) {
    const Edge& e = edges_[ei];
    const uint32_t lo = uint32_t(bandOf(std::min(e.y0, e.y1) - 1)), hi = uint32_t(bandOf(std::max(e.y0, e.y1) + 1));
    span_[ei] = {lo, hi};
    for (size_t b = lo; b <= hi; ++b) ++bandStart_[b + 1];
  }
  for (size_t b = 0; b < bands; ++b) bandStart_[b + 1] += bandStart_[b];
  if (bandStart_[bands] > 8 * count + 1024) return false;
  entries_.resize(bandStart_[bands]);
  std::vector<uint32_t>& fill = touched_;  // the next free entry of each band
  fill.assign(bandStart_.begin(), bandStart_.end() - 1);
  for (uint32_t ei = 0; ei < edges_.size(); ++ei) {
    const Edge& e = edges_[ei];
    const auto [lo, hi] = span_[ei];
    const cl::cInt xmin = std::min(e.x0, e.x1), xmax = std::max(e.x0, e.x1);
    if (lo == hi || e.y0 == e.y1) {
      // Within one band, or level (in the two bands either side of a boundary).
      for (uint32_t b = lo; b <= hi; ++b) {
        entries_[fill[b]++] = Entry{xmin, xmax, ei};
        bandWidest_[b] = std::max(bandWidest_[b], xmax - xmin);
      }
      continue;
    }
    // The edge's stretch within each band's rows, one unit either way (and
    // a unit more for the rounding).
    const cl::cInt ylo = std::min(e.y0, e.y1), yhi = std::max(e.y0, e.y1);
    const double slope = double(e.x1 - e.x0) / double(e.y1 - e.y0);
    for (uint32_t b = lo; b <= hi; ++b) {
      const cl::cInt top = minY_ + (cl::cInt(b) << shift_);
      const double y0 = double(std::max(ylo, top - 1)), y1 = double(std::min(yhi, top + (cl::cInt(1) << shift_) + 1));
      const double xa = double(e.x0) + (y0 - double(e.y0)) * slope, xb = double(e.x0) + (y1 - double(e.y0)) * slope;
      const cl::cInt xlo = std::max(xmin, cl::cInt(std::min(xa, xb)) - 2);
      const cl::cInt xhi = std::min(xmax, cl::cInt(std::max(xa, xb)) + 2);
      entries_[fill[b]++] = Entry{xlo, xhi, ei};
      bandWidest_[b] = std::max(bandWidest_[b], xhi - xlo);
    }
  }
  for (size_t b = 0; b < bands; ++b) {
    // Insertion sort: a band holds a few entries, mostly in order already.
    Entry* first = entries_.data() + bandStart_[b];
    Entry* last = entries_.data() + bandStart_[b + 1];
    if (last - first > 32) {
      std::sort(first, last, [](const Entry& x, const Entry& y) { return x.xlo < y.xlo; });
      continue;
    }
    for (Entry* i = first + 1; i < last; ++i) {
      const Entry v = *i;
      Entry* j = i;
      for (; j > first && (j - 1)->xlo > v.xlo; --j) *j = *(j - 1);
      *j = v;
    }
  }
  touched_.clear();
  parity_.assign(paths.size(), 0);
  return true;
}

bool ContourBands::meet(const Edge& a, const Edge& b) const {
  if (a.path == b.path) {
    // Neighbours share a corner; they meet elsewhere only by folding back,
    // which Apart tests at each corner.
    const uint32_t n = pathSize_[a.path];
    if (a.index + 1 == b.index || b.index + 1 == a.index || (a.index == 0 && b.index + 1 == n) ||
        (b.index == 0 && a.index + 1 == n))
      return false;
  }
  if (std::max(a.y0, a.y1) < std::min(b.y0, b.y1) || std::max(b.y0, b.y1) < std::min(a.y0, a.y1)) return false;
  return SegmentsMeet(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0, b.x1, b.y1);
}

bool ContourBands::Apart() const {
  // Each path: some area, and no corner where the path turns straight back.
  size_t first = 0;
  for (uint32_t n : pathSize_) {
    Wide area = 0;
    for (size_t i = 0; i < n; ++i) {
      const Edge& e = edges_[first + i];
      const Edge& f = edges_[first + (i + 1 == n ? 0 : i + 1)];
      area += Wide(e.x0) * Wide(e.y1) - Wide(e.x1) * Wide(e.y0);
      const Wide cross = Wide(e.x1 - e.x0) * Wide(f.y1 - f.y0) - Wide(e.y1 - e.y0) * Wide(f.x1 - f.x0);
      const Wide dot = Wide(e.x1 - e.x0) * Wide(f.x1 - f.x0) + Wide(e.y1 - e.y0) * Wide(f.y1 - f.y0);
      if (cross == 0 && dot <= 0) return false;
    }
    if (area == 0) return false;
    first += n;
  }
  size_t budget = kPairsPerEdge * edges_.size() + 4096;
  for (size_t b = 0; b + 1 < bandStart_.size(); ++b) {
    const size_t end = bandStart_[b + 1];
    for (size_t i = bandStart_[b]; i < end; ++i) {
      const Entry& x = entries_[i];
      for (size_t j = i + 1; j < end && entries_[j].xlo <= x.xhi; ++j) {
        if (budget-- == 0) return false;
        if (meet(edges_[x.edge], edges_[entries_[j].edge])) return false;
      }
    }
  }
  return true;
}

void ContourBands::Holding(cl::IntPoint q, std::vector<uint32_t>* out) const {
  out->clear();
  if (edges_.empty() || q.Y < minY_ || q.Y > maxY_) return;
  const size_t b = bandOf(q.Y);
  const auto begin = entries_.begin() + bandStart_[b], end = entries_.begin() + bandStart_[b + 1];
  auto byStart = [](const Entry& e, cl::cInt x) { return e.xlo < x; };
  // A ray to the left meets only edges starting left of q; one to the right
  // those starting right of q and those reaching over it: the fewer.
  const auto mid = std::lower_bound(begin, end, q.X + 1, byStart);
  const auto over = std::lower_bound(begin, mid, q.X - bandWidest_[b], byStart);
  const bool right = (end - mid) + (mid - over) < (mid - begin);
  for (auto it = right ? over : begin, stop = right ? end : mid; it != stop; ++it) {
    const Edge& e = edges_[it->edge];
    if ((e.y0 > q.Y) == (e.y1 > q.Y)) continue;
    // The crossing lies right of q when n has the sign of the edge's rise.
    const Wide n = Wide(e.x0 - q.X) * Wide(e.y1 - e.y0) + Wide(q.Y - e.y0) * Wide(e.x1 - e.x0);
    if (n == 0 || ((n > 0) == (e.y1 > e.y0)) != right) continue;
    if (parity_[e.path] == 0) touched_.push_back(e.path);
    parity_[e.path] ^= 1;
  }
  for (uint32_t p : touched_) {
    if (parity_[p]) out->push_back(p);
    parity_[p] = 0;
  }
  touched_.clear();
}

}  // namespace plyframe
