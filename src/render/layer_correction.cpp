// Layer correction: painter's region, offsets, elephant foot.
#include "render/layer_correction.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "render/contour_bands.h"
#include "render/correction_memo.h"

namespace plyframe {

namespace {

namespace cl = ClipperLib;

// Integer units per pixel along the finer axis.
constexpr double kUnitsPerPixel = 1024;
// Mitred corners reach at most this many offsets out (a square stays square).
constexpr double kMiterLimit = 3;
// Round joins (openings only) within this many units of the true arc.
constexpr double kArcTolerance = 0.05 * kUnitsPerPixel;
// Coordinates beyond +-2^23 pixels are clamped, as the rasteriser does.
constexpr double kMaxPixel = 8388608.0;

// The same sort key and position rule as the painter (render.cpp).
float SortKey(const Polygon& p) {
  return std::isnan(p.Area) ? -std::numeric_limits<float>::infinity() : p.Area;
}
int64_t Position(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return -1;
  return static_cast<int64_t>(v);
}

struct Units {
  double x, y;  // integer units per pixel across and down
  cl::cInt X(float v) const { return Near(std::clamp(v == v ? double(v) : 0.0, -kMaxPixel, kMaxPixel) * x); }
  cl::cInt Y(float v) const { return Near(std::clamp(v == v ? double(v) : 0.0, -kMaxPixel, kMaxPixel) * y); }
  // The nearest integer, halves away from zero.
  static cl::cInt Near(double v) { return cl::cInt(v < 0 ? v - 0.5 : v + 0.5); }
};

cl::Path ToPath(const std::vector<Point>& pts, const Units& u) {
  cl::Path p;
  p.reserve(pts.size());
  for (const Point& q : pts) {
    const cl::IntPoint ip(u.X(q.X), u.Y(q.Y));
    if (p.empty() || !(p.back() == ip)) p.push_back(ip);
  }
  while (p.size() > 1 && p.front() == p.back()) p.pop_back();
  return p;
}

// Whether b lies on the straight way from a on to c.
bool Straight(const cl::IntPoint& a, const cl::IntPoint& b, const cl::IntPoint& c) {
  const cl::cInt ux = b.X - a.X, uy = b.Y - a.Y, vx = c.X - b.X, vy = c.Y - b.Y;
  // A turn that is plainly one in floating point needs no exact test.
  const double p = double(ux) * double(vy), q = double(uy) * double(vx);
  if (std::fabs(p - q) > 1e-9 * (std::fabs(p) + std::fabs(q))) return false;
  using Wide = __int128;
  return Wide(ux) * vy == Wide(uy) * vx && Wide(ux) * vx + Wide(uy) * vy > 0;
}

// Drops the straight corners at the seam of a path that has none
// elsewhere: the last corners against the first, then the first against
// the last.
void DropStraightSeam(cl::Path* out) {
  size_t first = 0;
  for (bool changed = true; changed && out->size() - first >= 3;) {
    changed = false;
    const size_t n = out->size();
    if (Straight((*out)[n - 2], (*out)[n - 1], (*out)[first])) {
      out->pop_back();
      changed = true;
    } else if (Straight((*out)[n - 1], (*out)[first], (*out)[first + 1])) {
      ++first;
      changed = true;
    }
  }
  out->erase(out->begin(), out->begin() + ptrdiff_t(first));
}

// The path without the corners that lie straight on between their
// neighbours (a wall cut into pieces is one edge again).
void DropStraightCorners(const cl::Path& src, cl::Path* out) {
  out->clear();
  for (const cl::IntPoint& p : src) {
    while (out->size() >= 2 && Straight((*out)[out->size() - 2], out->back(), p)) out->pop_back();
    out->push_back(p);
  }
  DropStraightSeam(out);
}

// Corners dropped in a row at most by SimplePath.
constexpr size_t kDropRun = 16;

// Whether every corner of run lies within one unit of the segment a - b
// (and across from it, not beyond its ends).
bool NearChord(const cl::IntPoint* run, size_t count, const cl::IntPoint& a, const cl::IntPoint& b) {
  const double cx = double(b.X - a.X), cy = double(b.Y - a.Y), len2 = cx * cx + cy * cy;
  for (size_t k = 0; k < count; ++k) {
    const double px = double(run[k].X - a.X), py = double(run[k].Y - a.Y);
    const double cross = cx * py - cy * px, along = cx * px + cy * py;
    if (cross * cross > len2 || along <= 0 || along >= len2) return false;
  }
  return true;
}

// The contour in integer units as ToPath gives it, without the corners that
// lie straight on between their neighbours or within one unit of the
// straight line between the corners kept either side of them: a wall cut
// into pieces is one edge again, rounding aside, so that its pieces cost
// nothing further on and the same wall cut elsewhere gives the same contour.
void SimplePath(const std::vector<Point>& pts, const Units& u, cl::Path* out) {
  // The corners in integer units, repeated ones and those straight on
  // between their neighbours dropped on the way (ToPath, then
  // DropStraightCorners, in one pass).
  thread_local cl::Path raw;
  raw.clear();
  for (const Point& q : pts) {
    const cl::IntPoint p(u.X(q.X), u.Y(q.Y));
    if (!raw.empty() && raw.back() == p) continue;
    while (raw.size() >= 2 && Straight(raw[raw.size() - 2], raw.back(), p)) raw.pop_back();
    raw.push_back(p);
  }
  while (raw.size() > 1 && raw.front() == raw.back()) raw.pop_back();
  DropStraightSeam(&raw);
  out->clear();
  const size_t n = raw.size();
  if (n < 3) {
    *out = raw;
    return;
  }
  raw.push_back(raw[0]);  // the closing edge is decided like the others
  out->push_back(raw[0]);
  size_t from = 0;  // the last corner kept
  for (size_t i = 2; i <= n; ++i) {
    if (i - from - 1 <= kDropRun && NearChord(&raw[from + 1], i - from - 1, raw[from], raw[i])) continue;
    from = i - 1;
    out->push_back(raw[from]);
  }
}

// Even-odd: whether (x, y) lies inside the closed polygon pts.
bool Contains(const std::vector<Point>& pts, double x, double y) {
  bool in = false;
  const size_t n = pts.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = pts[i].X, yi = pts[i].Y, xj = pts[j].X, yj = pts[j].Y;
    if ((yi > y) != (yj > y) && x < xj + (y - yj) * (xi - xj) / (yi - yj)) in = !in;
  }
  return in;
}

struct Box {
  float x0, y0, x1, y1;
  bool Holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
Box BoxOf(const std::vector<Point>& pts) {
  Box b{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (const Point& p : pts) {
    b.x0 = std::min(b.x0, p.X);
    b.y0 = std::min(b.y0, p.Y);
    b.x1 = std::max(b.x1, p.X);
    b.y1 = std::max(b.y1, p.Y);
  }
  return b;
}

cl::Paths Boolean(cl::ClipType op, const cl::Paths& subject, const cl::Paths& clip) {
  cl::Clipper c;
  c.AddPaths(subject, cl::ptSubject, true);
  c.AddPaths(clip, cl::ptClip, true);
  cl::Paths out;
  c.Execute(op, out, cl::pftNonZero, cl::pftNonZero);
  return out;
}

cl::Paths Offset(const cl::Paths& in, double delta, cl::JoinType join) {
  if (delta == 0 || in.empty()) return in;
  cl::ClipperOffset o(kMiterLimit, kArcTolerance);
  o.AddPaths(in, join, cl::etClosedPolygon);
  cl::Paths out;
  o.Execute(out, delta);
  return out;
}

// Which polygons the painter lays as solids: their own kind, but with the
// check-back rule a hole whose first point's pixel is unlit (outside the
// frame, or its centre in no earlier polygon or in an earlier hole) is laid
// solid.  The polygons are in painting order.
std::vector<char> PaintedKinds(const std::vector<Polygon>& polys, bool checkBack, int32_t width, int32_t height) {
  std::vector<char> solid(polys.size());
  std::vector<Box> boxes;
  if (checkBack) boxes.reserve(polys.size());
  for (size_t i = 0; i < polys.size(); ++i) {
    const Polygon& p = polys[i];
    solid[i] = p.Filled;
    if (checkBack) boxes.push_back(BoxOf(p.Points));
    if (!checkBack || p.Filled || p.Points.empty()) continue;
    const int64_t col = Position(p.Points[0].X), row = Position(p.Points[0].Y);
    if (col < 0 || row < 0 || col >= width || row >= height) {
      solid[i] = true;
      continue;
    }
    const double x = double(col) + 0.5, y = double(row) + 0.5;
    bool lit = false;
    for (size_t j = i; j-- > 0;) {
      if (polys[j].Points.size() < 3 || !boxes[j].Holds(x, y) || !Contains(polys[j].Points, x, y)) continue;
      lit = solid[j];
      break;
    }
    solid[i] = !lit;
  }
  return solid;
}

// The painted region: runs of polygons of one kind, in painting order, are
// laid together -- a run of solids joins the region so far (both as the
// subject, non-zero: the region's own contours turn outer one way, hole the
// other), and the run of holes after it is cut out in the same pass.  The
// polygons are in painting order.
cl::Paths PaintedRegion(const std::vector<Polygon>& polys, bool checkBack, int32_t width, int32_t height,
                        const Units& u) {
  const std::vector<char> solid = PaintedKinds(polys, checkBack, width, height);
  cl::Paths region, holes;
  auto run = [&](size_t& i, bool kind, cl::Paths& out) {
    for (; i < polys.size() && bool(solid[i]) == kind; ++i) {
      cl::Path p = ToPath(polys[i].Points, u);
      if (p.size() < 3) continue;
      if (!cl::Orientation(p)) cl::ReversePath(p);
      out.push_back(std::move(p));
    }
  };
  size_t i = 0;
  run(i, false, holes);  // holes on nothing paint nothing
  while (i < polys.size()) {
    const size_t before = region.size();
    run(i, true, region);
    holes.clear();
    run(i, false, holes);
    if (region.size() == before && (holes.empty() || region.empty())) continue;
    cl::Clipper c;
    c.AddPaths(region, cl::ptSubject, true);
    c.AddPaths(holes, cl::ptClip, true);
    c.Execute(cl::ctDifference, region, cl::pftNonZero, cl::pftNonZero);
  }
  return region;
}

// The painted region of a layer whose contours are simple and apart (the
// usual slice), without clipping: the painter lays each contour over the
// contours around it, so inside a contour and outside the contours within
// it the region is that contour's painted kind, and a contour bounds the
// region where its kind differs from the kind around it.  The polygons are
// in painting order; paths are the contours with 3 corners or more, as
// SimplePath makes them (those that bound the region are moved out of it),
// and order names the polygon of each.  False when the contours meet or
// crowd; the caller then clips.
bool CleanRegion(const std::vector<Polygon>& polys, cl::Paths& paths, const std::vector<uint32_t>& order,
                 bool checkBack, int32_t width, int32_t height, const Units& u, cl::Paths* region) {
  thread_local ContourBands bands;
  thread_local std::vector<uint32_t> holding;
  region->clear();
  if (paths.empty()) return true;
  if (!bands.Build(paths) || !bands.Apart()) return false;
  const size_t n = paths.size();
  std::vector<char> solid(n);
  std::vector<double> area(n);
  for (size_t i = 0; i < n; ++i) {
    const Polygon& p = polys[order[i]];
    area[i] = std::fabs(cl::Area(paths[i]));
    solid[i] = p.Filled;
    if (!checkBack || p.Filled) continue;
    // A hole whose first point's pixel is unlit is laid solid: unlit is
    // outside the frame, or the pixel's centre in no earlier contour, or
    // the last contour laid over it a hole.
    const int64_t col = Position(p.Points[0].X), row = Position(p.Points[0].Y);
    if (col < 0 || row < 0 || col >= width || row >= height) {
      solid[i] = true;
      continue;
    }
    bands.Holding(cl::IntPoint(cl::cInt(std::llround((double(col) + 0.5) * u.x)),
                               cl::cInt(std::llround((double(row) + 0.5) * u.y))),
                  &holding);
    int64_t last = -1;
    for (uint32_t j : holding)
      if (j < i) last = std::max<int64_t>(last, j);
    solid[i] = !(last >= 0 && solid[size_t(last)]);
  }
  for (size_t i = 0; i < n; ++i) {
    // The contours around this one hold its first corner; the innermost
    // (smallest) is laid last before it.
    bands.Holding(paths[i][0], &holding);
    int64_t parent = -1;
    for (uint32_t j : holding)
      if (j != i && (parent < 0 || area[j] < area[size_t(parent)])) parent = j;
    if (parent > int64_t(i)) return false;  // laid after a contour within it: not the painter's order
    const bool around = parent >= 0 && solid[size_t(parent)];
    if (bool(solid[i]) == around) continue;
    cl::Path& p = paths[i];
    if (cl::Orientation(p) != bool(solid[i])) cl::ReversePath(p);
    region->push_back(std::move(p));
  }
  return true;
}

// One closed path offset by delta units (positive: its inside grows), as
// the polygon library joins its corners (mitred, squared off beyond the
// mitre limit), but with each inner corner cut where the two offset edges
// cross instead of a loop left to a union.  False when an offset edge runs
// backwards (the path is too small or too sharp for that: the edges cross
// elsewhere) or the path turns over.
bool OffsetPath(const cl::Path& path, bool positive, double delta, cl::Path* out) {
  thread_local cl::Path src;
  DropStraightCorners(path, &src);
  const size_t n = src.size();
  if (n < 3) return false;
  thread_local std::vector<cl::DoublePoint> normals, pts;
  thread_local std::vector<uint32_t> firstOf;  // first offset point of each corner
  normals.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const cl::IntPoint& a = src[i];
    const cl::IntPoint& b = src[i + 1 == n ? 0 : i + 1];
    const double dx = double(b.X - a.X), dy = double(b.Y - a.Y), len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return false;
    normals[i] = cl::DoublePoint(dy / len, -dx / len);
  }
  pts.clear();
  firstOf.resize(n + 1);
  constexpr double kMiterBound = 2 / (kMiterLimit * kMiterLimit);
  for (size_t j = 0; j < n; ++j) {
    const cl::DoublePoint& nk = normals[j == 0 ? n - 1 : j - 1];
    const cl::DoublePoint& nj = normals[j];
    const double x = double(src[j].X), y = double(src[j].Y);
    firstOf[j] = uint32_t(pts.size());
    double sinA = nk.X * nj.Y - nj.X * nk.Y;
    const double cosA = nk.X * nj.X + nk.Y * nj.Y;
    if (std::fabs(sinA * delta) < 1.0 && cosA > 0) {
      pts.emplace_back(x + nk.X * delta, y + nk.Y * delta);
      continue;
    }
    sinA = std::clamp(sinA, -1.0, 1.0);
    const double r = 1 + cosA;
    if (sinA * delta < 0) {
      // Inner corner: where the two offset edges cross.
      if (r < 1e-9) return false;
      pts.emplace_back(x + (nk.X + nj.X) * delta / r, y + (nk.Y + nj.Y) * delta / r);
    } else if (r >= kMiterBound) {
      pts.emplace_back(x + (nk.X + nj.X) * delta / r, y + (nk.Y + nj.Y) * delta / r);
    } else {
      const double t = std::tan(std::atan2(sinA, cosA) / 4);
      pts.emplace_back(x + delta * (nk.X - nk.Y * t), y + delta * (nk.Y + nk.X * t));
      pts.emplace_back(x + delta * (nj.X + nj.Y * t), y + delta * (nj.Y - nj.X * t));
    }
  }
  firstOf[n] = uint32_t(pts.size());
  // Each offset edge runs the way its edge runs.
  for (size_t j = 0; j < n; ++j) {
    const cl::DoublePoint& a = pts[firstOf[j + 1] - 1];
    const cl::DoublePoint& b = pts[j + 1 == n ? 0 : firstOf[j + 1]];
    const cl::IntPoint& s = src[j];
    const cl::IntPoint& e = src[j + 1 == n ? 0 : j + 1];
    if ((b.X - a.X) * double(e.X - s.X) + (b.Y - a.Y) * double(e.Y - s.Y) <= 0) return false;
  }
  out->clear();
  out->reserve(pts.size());
  for (const cl::DoublePoint& p : pts) {
    const cl::IntPoint q(Units::Near(p.X), Units::Near(p.Y));
    if (out->empty() || !(out->back() == q)) out->push_back(q);
  }
  while (out->size() > 1 && out->front() == out->back()) out->pop_back();
  if (out->size() < 3) return false;
  const double area = cl::Area(*out);
  return positive ? area > 0 : area < 0;
}


// The region with its outer contours offset by outer units and its holes
// grown by hole units, each contour by itself (a contour whose offset
// edges would run backwards -- it vanishes, splits or is too sharp for
// that -- through the polygon library), when the offset contours are
// simple and apart: then they bound the offset region as they are.  False
// otherwise; the caller then offsets the region as a whole.
bool CleanOffset(const cl::Paths& region, double outer, double hole, cl::Paths* out) {
  out->clear();
  out->reserve(region.size());
  for (const cl::Path& p : region) {
    const bool isOuter = cl::Orientation(p);
    const double delta = isOuter ? outer : -hole;
    if (delta == 0) {
      out->push_back(p);
      continue;
    }
    out->emplace_back();
    if (OffsetPath(p, isOuter, delta, &out->back())) continue;
    out->pop_back();
    if (isOuter) {
      const cl::Paths pieces = Offset(cl::Paths{p}, delta, cl::jtMiter);
      out->insert(out->end(), pieces.begin(), pieces.end());
    } else {
      // A hole as the shape it cuts out, grown by hole units.
      cl::Path shape = p;
      cl::ReversePath(shape);
      for (cl::Path& piece : Offset(cl::Paths{shape}, hole, cl::jtMiter)) {
        cl::ReversePath(piece);
        out->push_back(std::move(piece));
      }
    }
  }
  if (out->empty()) return true;
  thread_local ContourBands bands;
  return bands.Build(*out) && bands.Apart();
}

// The region with its outer boundaries offset by outer units and its holes
// grown by hole units, nesting kept: outer contours (even depth) and holes
// (odd depth) are offset on their own and laid depth by depth.
cl::Paths OffsetApart(const cl::Paths& region, double outer, double hole) {
  if (hole == -outer) return Offset(region, outer, cl::jtMiter);
  cl::Clipper c;
  c.AddPaths(region, cl::ptSubject, true);
  cl::PolyTree tree;
  c.Execute(cl::ctUnion, tree, cl::pftNonZero, cl::pftNonZero);
  std::vector<cl::Paths> levels;
  std::vector<std::pair<const cl::PolyNode*, size_t>> stack;
  for (const cl::PolyNode* n : tree.Childs) stack.emplace_back(n, 0);
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (levels.size() <= depth) levels.resize(depth + 1);
    cl::Path p = n->Contour;
    if (!cl::Orientation(p)) cl::ReversePath(p);
    levels[depth].push_back(std::move(p));
    for (const cl::PolyNode* k : n->Childs) stack.emplace_back(k, depth + 1);
  }
  cl::Paths out;
  for (size_t d = 0; d < levels.size(); ++d) {
    if (d % 2 == 0) {
      out = Boolean(cl::ctUnion, out, Offset(levels[d], outer, cl::jtMiter));
    } else if (!out.empty()) {
      out = Boolean(cl::ctDifference, out, Offset(levels[d], hole, cl::jtMiter));
    }
  }
  return out;
}

// The elephant foot on each connected part (an outer contour with its
// holes) by itself: shrunk by foot units, or less when that would leave it
// narrower than minWidth units -- by the largest amount t that still leaves
// a core of minWidth (the part eroded by t + minWidth / 2 is not empty); a
// part already narrower is kept as it is.
cl::Paths ElephantFoot(const cl::Paths& region, double foot, double minWidth) {
  if (foot <= 0) return region;
  if (minWidth <= 0) return Offset(region, -foot, cl::jtMiter);
  cl::Clipper c;
  c.AddPaths(region, cl::ptSubject, true);
  cl::PolyTree tree;
  c.Execute(cl::ctUnion, tree, cl::pftNonZero, cl::pftNonZero);
  const double half = minWidth / 2;
  cl::Paths out, part;
  std::vector<const cl::PolyNode*> outers(tree.Childs.begin(), tree.Childs.end());
  while (!outers.empty()) {
    const cl::PolyNode* n = outers.back();
    outers.pop_back();
    part.assign(1, n->Contour);
    for (const cl::PolyNode* h : n->Childs) {
      part.push_back(h->Contour);
      for (const cl::PolyNode* k : h->Childs) outers.push_back(k);
    }
    auto keepsCore = [&](double t) { return !Offset(part, -(t + half), cl::jtRound).empty(); };
    double t = foot;
    if (!keepsCore(foot)) {
      double lo = 0, hi = foot;
      if (!keepsCore(0)) hi = 0;
      // Bisection to a thousandth of the foot.
      for (int i = 0; i < 10 && hi > 0; ++i) {
        const double mid = (lo + hi) / 2;
        (keepsCore(mid) ? lo : hi) = mid;
      }
      t = lo;
    }
    const cl::Paths shrunk = Offset(part, -t, cl::jtMiter);
    out.insert(out.end(), shrunk.begin(), shrunk.end());
  }
  return out;
}

double AreaOf(const cl::Paths& region) {
  double a = 0;
  for (const cl::Path& p : region) a += cl::Area(p);
  return a;
}

bool Meets(const cl::Paths& region, const Units& u, int32_t width, int32_t height) {
  const cl::cInt x1 = cl::cInt(width * u.x), y1 = cl::cInt(height * u.y);
  for (const cl::Path& p : region)
    for (const cl::IntPoint& q : p)
      if (q.X > 0 && q.X < x1 && q.Y > 0 && q.Y < y1) return true;
  return false;
}

thread_local CorrectionWay lastWay;

// The layer's contours for the fast way (SimplePath, 3 corners or more),
// in the order they are taken, with the polygon each came from; and the key
// that they and the settings make.  Contours that are apart may be laid in
// any order but for the larger before the smaller around it: they are
// taken by their exact area, those of equal area by their corners, so that
// a layer like an earlier one has its key whatever order the slicer found
// its contours in.
void FastContours(const std::vector<Polygon>& polys, const Units& u, cl::Paths* contours,
                  std::vector<uint32_t>* order, std::vector<int64_t>* key) {
  thread_local cl::Paths simple;
  thread_local std::vector<double> size;
  simple.resize(polys.size());
  size.resize(polys.size());
  order->clear();
  for (uint32_t i = 0; i < polys.size(); ++i) {
    SimplePath(polys[i].Points, u, &simple[i]);
    if (simple[i].size() < 3) continue;  // paints nothing
    size[i] = std::fabs(cl::Area(simple[i]));
    order->push_back(i);
  }
  std::sort(order->begin(), order->end(), [&](uint32_t a, uint32_t b) {
    if (size[a] != size[b]) return size[a] > size[b];
    if (polys[a].Filled != polys[b].Filled) return polys[a].Filled;
    return std::lexicographical_compare(simple[a].begin(), simple[a].end(), simple[b].begin(), simple[b].end(),
                                        [](const cl::IntPoint& s, const cl::IntPoint& t) {
                                          return s.Y != t.Y ? s.Y < t.Y : s.X < t.X;
                                        });
  });
  size_t corners = 0;
  for (uint32_t i : *order) corners += simple[i].size();
  key->reserve(key->size() + 4 * order->size() + 2 * corners);
  contours->resize(order->size());
  for (size_t k = 0; k < order->size(); ++k) {
    const uint32_t i = (*order)[k];
    const Polygon& poly = polys[i];
    key->insert(key->end(), {int64_t(poly.Filled), Position(poly.Points[0].X), Position(poly.Points[0].Y),
                             int64_t(simple[i].size())});
    for (const cl::IntPoint& q : simple[i]) key->insert(key->end(), {q.X, q.Y});
    (*contours)[k].assign(simple[i].begin(), simple[i].end());
  }
}

// The corrected region as the polygons the painter lays: outer contours
// turn one way, holes the other; nested contours are smaller, so the
// painter lays them after their surroundings.
void ToPolygons(const cl::Paths& corrected, const Units& u, std::vector<Polygon>* out) {
  out->clear();
  out->reserve(corrected.size());
  for (const cl::Path& p : corrected) {
    if (p.size() < 3) continue;
    Polygon poly;
    poly.Points.reserve(p.size());
    for (const cl::IntPoint& q : p)
      poly.Points.push_back(Point{static_cast<float>(double(q.X) / u.x), static_cast<float>(double(q.Y) / u.y)});
    const double a = cl::Area(p) / (u.x * u.y);
    poly.Filled = a > 0;
    poly.Area = static_cast<float>(std::fabs(a));
    out->push_back(std::move(poly));
  }
}

}  // namespace

const CorrectionWay& LastCorrectionWay() { return lastWay; }

double LayerCorrection::FootOn(int32_t n) const {
  if (!(footMM > 0) || footLayers < 1 || n < 1 || n > footLayers) return 0;
  return footMM * double(footLayers + 1 - n) / double(footLayers);
}

bool LayerCorrection::Apply(Area& areas, bool checkBackBeforeEmpty, int32_t n, int32_t width, int32_t height,
                            bool* hadRegion) const {
  *hadRegion = false;
  if (!Changes(n)) return true;
  try {
    correct(areas, checkBackBeforeEmpty, n, width, height, hadRegion);
    return true;
  } catch (const cl::clipperException&) {
    areas.Polygon.clear();
    return false;
  }
}

void LayerCorrection::correct(Area& areas, bool checkBackBeforeEmpty, int32_t n, int32_t width, int32_t height,
                              bool* hadRegion) const {
  // Units per millimetre, the same across and down.
  const double perMM = kUnitsPerPixel / std::min(pixelWidthMM, pixelHeightMM);
  const Units u{perMM * pixelWidthMM, perMM * pixelHeightMM};
  std::stable_sort(areas.Polygon.begin(), areas.Polygon.end(),
                   [](const Polygon& x, const Polygon& y) { return SortKey(x) > SortKey(y); });
  CorrectionWay& way = lastWay;
  way = CorrectionWay{};
  thread_local cl::Paths contours;
  thread_local std::vector<uint32_t> order;
  std::optional<CorrectionMemos::Claim> claim;
  if (!clipEvery) {
    // The fast way's result follows from the settings and the contours: a
    // layer with the key of one made before takes its result.
    std::vector<int64_t> key;
    const double settings[] = {pixelWidthMM, pixelHeightMM, outerMM, holeMM, FootOn(n), footMinWidthMM};
    for (double v : settings) key.push_back(std::bit_cast<int64_t>(v));
    key.insert(key.end(), {int64_t(checkBackBeforeEmpty), width, height});
    FastContours(areas.Polygon, u, &contours, &order, &key);
    claim.emplace(LayerMemos().Take(std::move(key)));
    if (const CorrectedLayer* made = claim->Made()) {
      areas.Polygon = made->polygons;
      *hadRegion = made->hadRegion;
      way.offsetClipped = made->offsetClipped;
      return;
    }
  }
  cl::Paths region;
  way.regionClipped =
      clipEvery || !CleanRegion(areas.Polygon, contours, order, checkBackBeforeEmpty, width, height, u, &region);
  if (way.regionClipped) region = PaintedRegion(areas.Polygon, checkBackBeforeEmpty, width, height, u);
  *hadRegion = AreaOf(region) > 0 && Meets(region, u, width, height);
  const double outer = outerMM * perMM, hole = holeMM * perMM;
  cl::Paths moved;
  way.offsetClipped = clipEvery || !CleanOffset(region, outer, hole, &moved);
  if (way.offsetClipped) moved = OffsetApart(region, outer, hole);
  ToPolygons(ElephantFoot(moved, FootOn(n) * perMM, footMinWidthMM * perMM), u, &areas.Polygon);
  // What the fast way made follows from the key alone; what clipping made,
  // from the polygons as they came (the claim is then given up).
  if (claim && !way.regionClipped) claim->Keep(CorrectedLayer{areas.Polygon, *hadRegion, way.offsetClipped});
}

}  // namespace plyframe
