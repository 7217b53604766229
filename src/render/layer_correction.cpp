// Layer correction: painter's region, offsets, elephant foot (Clipper).
#include "render/layer_correction.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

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
  cl::cInt X(float v) const { return cl::cInt(std::llround(std::clamp(v == v ? double(v) : 0.0, -kMaxPixel, kMaxPixel) * x)); }
  cl::cInt Y(float v) const { return cl::cInt(std::llround(std::clamp(v == v ? double(v) : 0.0, -kMaxPixel, kMaxPixel) * y)); }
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
// other), and the run of holes after it is cut out in the same pass.
cl::Paths PaintedRegion(std::vector<Polygon>& polys, bool checkBack, int32_t width, int32_t height, const Units& u) {
  std::stable_sort(polys.begin(), polys.end(), [](const Polygon& x, const Polygon& y) { return SortKey(x) > SortKey(y); });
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

}  // namespace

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
  const cl::Paths region = PaintedRegion(areas.Polygon, checkBackBeforeEmpty, width, height, u);
  *hadRegion = AreaOf(region) > 0 && Meets(region, u, width, height);
  const cl::Paths moved = OffsetApart(region, outerMM * perMM, holeMM * perMM);
  const cl::Paths corrected = ElephantFoot(moved, FootOn(n) * perMM, footMinWidthMM * perMM);

  areas.Polygon.clear();
  areas.Polygon.reserve(corrected.size());
  for (const cl::Path& p : corrected) {
    if (p.size() < 3) continue;
    Polygon poly;
    poly.Points.reserve(p.size());
    for (const cl::IntPoint& q : p)
      poly.Points.push_back(Point{static_cast<float>(double(q.X) / u.x), static_cast<float>(double(q.Y) / u.y)});
    // Outer contours turn one way, holes the other; nested contours are
    // smaller, so the painter lays them after their surroundings.
    const double a = cl::Area(p) / (u.x * u.y);
    poly.Filled = a > 0;
    poly.Area = static_cast<float>(std::fabs(a));
    areas.Polygon.push_back(std::move(poly));
  }
}

}  // namespace plyframe
