/*
 * Finds the regions of a layer that rest on nothing lit below, and feeds layers to that search in
 * order. Runs are nodes of a union-find forest: overlaps between neighbouring rows join them,
 * overlaps with the layer below mark their root, and a root left unmarked is an island. The stage
 * parks layers that arrive early and lets one worker at a time check them against the previous
 * layer.
 */
#include "render/islands.h"

#include <algorithm>
#include <cstring>
#include <numeric>


namespace plyframe {

namespace {
int32_t Find(std::vector<int32_t>& parent, int32_t i) {
  while (parent[size_t(i)] != i) {
    // Points i at its grandparent on the way up, which shortens later searches.
    parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    i = parent[size_t(i)];
  }
  return i;
}

// Calls f(i, j) for each run i of a overlapping run j of b (rows of two
// layers, or two neighbouring rows), in one merge pass.
template <class F>
void Overlaps(const LitRuns& A, int32_t ra, const LitRuns& B, int32_t rb, F f) {
  uint32_t i = A.rowStart[size_t(ra)], ie = A.rowStart[size_t(ra) + 1];
  uint32_t j = B.rowStart[size_t(rb)], je = B.rowStart[size_t(rb) + 1];
  while (i < ie && j < je) {
    const auto& a = A.runs[i];
    const auto& b = B.runs[j];
    // Runs are half-open: [2,5) and [5,8) do not overlap, so regions touching only at a corner
    // stay apart.
    if (a.first < b.second && b.first < a.second) f(i, j);
    if (a.second < b.second) ++i;
    else ++j;
  }
}
}  // namespace


IslandReport FindIslands(const LitRuns& below, const LitRuns& layer) {
  IslandReport rep;
  const size_t n = layer.runs.size();
  if (n == 0) return rep;
  std::vector<int32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  for (int32_t r = 0; r + 1 < layer.height; ++r)
    Overlaps(layer, r, layer, r + 1, [&](uint32_t i, uint32_t j) {
      const int32_t a = Find(parent, int32_t(i)), b = Find(parent, int32_t(j));
      if (a != b) parent[size_t(b)] = a;
    });
  std::vector<char> supported(n, 0);
  const int32_t rows = std::min(layer.height, below.height);
  // Must follow all the joins: the mark sits on the root, and a later join could bury it. Rows
  // past the end of below get no mark.
  for (int32_t r = 0; r < rows; ++r)
    Overlaps(layer, r, below, r, [&](uint32_t i, uint32_t) { supported[size_t(Find(parent, int32_t(i)))] = 1; });
  struct Sum {
    int64_t px = 0;
    double sx = 0, sy = 0;
  };
  std::vector<Sum> sums(n);
  for (int32_t r = 0; r < layer.height; ++r)
    for (uint32_t i = layer.rowStart[size_t(r)]; i < layer.rowStart[size_t(r) + 1]; ++i) {
      const int32_t root = Find(parent, int32_t(i));
      const auto [lo, hi] = layer.runs[i];
      const int64_t len = hi - lo;
      Sum& s = sums[size_t(root)];
      s.px += len;
      // The run's centre weighted by its length: [2,5) adds 3.5 * 3 = 10.5.
      s.sx += (double(lo) + double(hi)) / 2 * double(len);
      s.sy += (r + 0.5) * double(len);
    }
  for (size_t i = 0; i < n; ++i) {
    if (Find(parent, int32_t(i)) != int32_t(i) || supported[i]) continue;
    ++rep.count;
    rep.all.push_back({sums[i].px, sums[i].sx / double(sums[i].px), sums[i].sy / double(sums[i].px)});
    if (sums[i].px > rep.largestPx) {
      rep.largestPx = sums[i].px;
      rep.cx = sums[i].sx / double(sums[i].px);
      rep.cy = sums[i].sy / double(sums[i].px);
    }
  }
  return rep;
}

void IslandStage::Push(int32_t layer, LitRuns runs) {
  std::unique_lock lk(mu_);
  if (layer < next_) return;
  waiting_.emplace(layer, std::move(runs));
  // One worker at a time walks the layers that are ready; the others only
  // leave theirs and go on rendering.
  if (busy_) return;
  busy_ = true;
  while (!waiting_.empty() && waiting_.begin()->first == next_) {
    LitRuns cur = std::move(waiting_.begin()->second);
    waiting_.erase(waiting_.begin());
    const int32_t n = next_;
    // Searching and reporting unlocked lets other workers push meanwhile; busy_ reserves below_
    // for this one.
    lk.unlock();
    if (n > 1) report_(n, FindIslands(below_, cur));
    below_ = std::move(cur);
    lk.lock();
    next_ = n + 1;
  }
  // Cleared under the same lock as the failed loop test, so a layer left by a worker that saw
  // busy_ set is not overlooked.
  busy_ = false;
}

}  // namespace plyframe
