#include "slice/loop_repair.h"

#include <algorithm>
#include <cmath>

namespace plyframe {

namespace {
// at(i) gives the loop's i-th triangle, of n.
template <class At>
bool filledArea(size_t n, At&& at) {
  if (n == 0) return false;
  double sx = 0, sy = 0, sz = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vertex* v = at(i).v;
    sx += double(v[0].x) + double(v[1].x) + double(v[2].x);
    sy += double(v[0].y) + double(v[1].y) + double(v[2].y);
    sz += double(v[0].z) + double(v[1].z) + double(v[2].z);
  }
  const double n3 = 3.0 * double(n);
  const float cx = static_cast<float>(sx / n3);
  const float cy = static_cast<float>(sy / n3);
  const float cz = static_cast<float>(sz / n3);
  double ts = 0;
  for (size_t i = 0; i < n; ++i) {
    const Vertex& P = at(i).v[0];
    const Vertex& Q = at(i).v[1];
    const Vertex& R = at(i).v[2];
    const float mx = (P.x + Q.x + R.x) / 3.0f - cx;
    const float my = (P.y + Q.y + R.y) / 3.0f - cy;
    const float mz = (P.z + Q.z + R.z) / 3.0f - cz;
    const float ex = Q.x - P.x, ey = Q.y - P.y, ez = Q.z - P.z;
    const float fx = R.x - P.x, fy = R.y - P.y, fz = R.z - P.z;
    const float nx = ey * fz - ez * fy;
    const float ny = ez * fx - ex * fz;
    const float nz = ex * fy - ey * fx;
    const double len = std::sqrt(static_cast<double>(nx * nx + ny * ny + nz * nz));
    const float dot = nx * mx + ny * my + nz * mz;
    if (dot < 0)
      ts += len;
    else
      ts -= len;
  }
  return ts < 0;
}
}  // namespace

bool isFilledArea(const std::vector<Tri>& tris, const std::vector<uint32_t>& loop) {
  return filledArea(loop.size(), [&](size_t i) -> const Tri& { return tris[loop[i]]; });
}

bool isFilledArea(const std::vector<Tri>& loopTris) {
  return filledArea(loopTris.size(), [&](size_t i) -> const Tri& { return loopTris[i]; });
}

namespace {
bool endsClose(float ax, float ay, float bx, float by, double tolerance) {
  return std::fabs(static_cast<double>(ax - bx)) < tolerance &&
         std::fabs(static_cast<double>(ay - by)) < tolerance;
}
}  // namespace

bool pointClose(const point& a, const point& b, double tolerance) {
  return endsClose(a.x1, a.y1, b.x1, b.y1, tolerance) || endsClose(a.x1, a.y1, b.x2, b.y2, tolerance) ||
         endsClose(a.x2, a.y2, b.x2, b.y2, tolerance) || endsClose(a.x2, a.y2, b.x1, b.y1, tolerance);
}

namespace {

// Whether two contours may be joined: the four end-segment tests in order.
bool contoursClose(const points& a, const points& b) {
  if (a.empty() || b.empty()) return false;
  return pointClose(a.front(), b.front(), kMergeTolerance) ||
         pointClose(a.back(), b.back(), kMergeTolerance) ||
         pointClose(a.front(), b.back(), kMergeTolerance) ||
         pointClose(a.back(), b.front(), kMergeTolerance);
}

// For contour i, the lowest position j != i, not used, that may join it;
// -1 when none.  Any end of i's end segments close to any end of j's end
// segments makes the pair close (the four tests together cover all pairs).
//
// Contours are asked in increasing position, once each.  A contour that has
// been asked is used or has no partner among the contours not used when it
// was asked; closeness is symmetric, so it cannot be the partner of a later
// one either.  Its entries are skipped for good (a forward pointer per entry,
// shortened as it is followed), so that many contours ending at one point
// cost each entry once instead of once per contour asked.
class PartnerIndex {
 public:
  explicit PartnerIndex(const std::vector<points>& loops) : loops_(loops), asked_(loops.size(), 0) {
    for (size_t i = 0; i < loops.size(); ++i)
      forEachEnd(i, [&](float x, float y) {
        cells_.push_back({cellKey(cell(x), cell(y)), static_cast<uint32_t>(i)});
      });
    std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
      return a.key != b.key ? a.key < b.key : a.loop < b.loop;
    });
    skip_.resize(cells_.size() + 1);
    for (size_t k = 0; k < skip_.size(); ++k) skip_[k] = static_cast<uint32_t>(k);
  }

  int64_t partner(size_t i, const std::vector<uint8_t>& used) {
    int64_t best = -1;
    forEachEnd(i, [&](float x, float y) {
      const int64_t cx = cell(x), cy = cell(y);
      for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dy = -1; dy <= 1; ++dy) {
          const uint64_t key = cellKey(cx + dx, cy + dy);
          auto it = std::lower_bound(cells_.begin(), cells_.end(), key,
                                     [](const Cell& c, uint64_t k) { return c.key < k; });
          for (size_t k = next(size_t(it - cells_.begin()), used); k < cells_.size() && cells_[k].key == key;
               k = next(k + 1, used)) {
            const uint32_t j = cells_[k].loop;
            if (best >= 0 && j >= best) break;  // sorted by position within a cell
            if (j == i) continue;
            if (contoursClose(loops_[i], loops_[j])) best = j;
          }
        }
    });
    asked_[i] = 1;
    return best;
  }

 private:
  struct Cell {
    uint64_t key;
    uint32_t loop;
  };
  // The first entry at or after k whose contour is neither used nor asked
  // (the end of the entries when none).  Every entry skipped is skipped for
  // good; the path followed is shortened to point at the answer.
  size_t next(size_t k, const std::vector<uint8_t>& used) {
    size_t root = k;
    for (;;) {
      while (skip_[root] != root) root = skip_[root];
      if (root == cells_.size()) break;
      const uint32_t j = cells_[root].loop;
      if (!used[j] && !asked_[j]) break;
      skip_[root] = static_cast<uint32_t>(root + 1);
    }
    while (skip_[k] != k) {
      const size_t up = skip_[k];
      skip_[k] = static_cast<uint32_t>(root);
      k = up;
    }
    return root;
  }
  // Cells twice the window wide, so that ends within the window (even after
  // the single-precision difference rounds) lie in neighbouring cells.
  static int64_t cell(float v) {
    double c = std::floor(static_cast<double>(v) / (2 * kMergeTolerance));
    if (c < -1e9) c = -1e9;
    if (c > 1e9) c = 1e9;
    return static_cast<int64_t>(c);
  }
  static uint64_t cellKey(int64_t cx, int64_t cy) {
    return (static_cast<uint64_t>(cx) << 32) ^ static_cast<uint64_t>(static_cast<uint32_t>(cy));
  }
  // The finite ends of a contour's first and last segments (others are never close).
  template <class F>
  void forEachEnd(size_t i, F&& f) const {
    const points& p = loops_[i];
    if (p.empty()) return;
    const point* segs[2] = {&p.front(), &p.back()};
    for (int s = 0; s < (p.size() > 1 ? 2 : 1); ++s) {
      const point& q = *segs[s];
      if (std::isfinite(q.x1) && std::isfinite(q.y1)) f(q.x1, q.y1);
      if (std::isfinite(q.x2) && std::isfinite(q.y2)) f(q.x2, q.y2);
    }
  }


  const std::vector<points>& loops_;
  std::vector<Cell> cells_;
  std::vector<uint8_t> asked_;   // per contour: its partner was looked for
  std::vector<uint32_t> skip_;   // per entry (and one past the end): a later entry or itself
};

}  // namespace

std::pair<std::vector<points>, int> mergeFaultyLoops(const std::vector<points>& loops) {
  if (loops.size() == 1) return {loops, 0};
  std::vector<points> out;
  std::vector<uint8_t> used(loops.size(), 0);
  int mergedLines = 0;
  auto join = [&](size_t i1, size_t i2) {
    ++mergedLines;
    points m;
    m.reserve(loops[i1].size() + loops[i2].size());
    m.insert(m.end(), loops[i1].begin(), loops[i1].end());
    m.insert(m.end(), loops[i2].begin(), loops[i2].end());
    out.push_back(std::move(m));
    used[i1] = used[i2] = 1;
  };
  // A few contours: the plain pairwise pass.  Many: the same pass with the
  // candidates found through a grid, which picks the same partner.
  constexpr size_t kPlainLimit = 32;
  if (loops.size() <= kPlainLimit) {
    for (size_t i1 = 0; i1 < loops.size(); ++i1)
      for (size_t i2 = 0; i2 < loops.size(); ++i2) {
        if (i1 == i2 || used[i1] || used[i2]) continue;
        if (contoursClose(loops[i1], loops[i2])) join(i1, i2);
      }
  } else {
    PartnerIndex index(loops);
    for (size_t i1 = 0; i1 < loops.size(); ++i1) {
      if (used[i1]) continue;
      int64_t i2 = index.partner(i1, used);
      if (i2 >= 0) join(i1, static_cast<size_t>(i2));
    }
  }
  for (size_t i = 0; i < loops.size(); ++i)
    if (!used[i]) out.push_back(loops[i]);
  return {std::move(out), mergedLines};
}

}  // namespace plyframe
