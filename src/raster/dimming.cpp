#include "raster/dimming.h"

#include <algorithm>

namespace plyframe {

int DimmingColorKey(uint8_t r, uint8_t g, uint8_t b) {
  if (g > r && g > b) return 1;
  if (b > r && b > g) return 2;
  return 0;
}

void DimmingLevels(uint8_t maxDimming, uint8_t levels[256]) {
  const float t = static_cast<float>(maxDimming) / 255.0f;
  for (int v = 0; v < 256; ++v) levels[v] = static_cast<uint8_t>(static_cast<float>(v) * t);
}

uint8_t DimmingThreshold(uint8_t keyValue, uint8_t maxDimming) {
  // Single precision as the byte values are, wrapping modulo 256.
  const float half = static_cast<float>(keyValue) * static_cast<float>(maxDimming) / 510.0f;
  return static_cast<uint8_t>(keyValue / 2 + static_cast<int32_t>(half) - 1);
}

RunDimming::RunDimming(uint8_t dimmingType, int32_t layer, uint8_t maxDimming)
    : checker(dimmingType == 1), layerNumber(layer) {
  DimmingLevels(maxDimming, table);
}

void RunDimming::SetWall(int32_t w, uint8_t r, uint8_t g, uint8_t b, uint8_t maxDimming) {
  wall = std::max(w, 0);
  keyChannel = DimmingColorKey(r, g, b);
  threshold = DimmingThreshold(keyChannel == 0 ? r : keyChannel == 1 ? g : b, maxDimming);
}

namespace {

using Range = std::pair<int32_t, int32_t>;

// Appends the union of the sorted, disjoint ranges a and b to out, ranges
// that overlap or touch joined.
void Union(std::span<const Range> a, std::span<const Range> b, std::vector<Range>& out) {
  size_t i = 0, j = 0;
  bool open = false;
  Range cur{};
  while (i < a.size() || j < b.size()) {
    const Range next = j == b.size() || (i < a.size() && a[i].first <= b[j].first) ? a[i++] : b[j++];
    if (open && next.first <= cur.second) {
      cur.second = std::max(cur.second, next.second);
      continue;
    }
    if (open) out.push_back(cur);
    cur = next;
    open = true;
  }
  if (open) out.push_back(cur);
}

// Fills out row by row: row(r, runs) appends row r's ranges.
template <class RowFn>
void Fill(RowRanges& out, int32_t height, RowFn row) {
  out.start.resize(size_t(height) + 1);
  out.runs.clear();
  for (int32_t r = 0; r < height; ++r) {
    out.start[size_t(r)] = uint32_t(out.runs.size());
    row(r, out.runs);
  }
  out.start[size_t(height)] = uint32_t(out.runs.size());
}

// The dark pixels widened by w along the linear pixel order (and clipped to
// the frame), cut back into rows: a dark range [a, b) of row s covers the
// linear pixels [s W + a - w, s W + b + w), which for a wall as wide as a
// row or wider spans whole rows.
void WidenAlongRows(const RowRanges& dark, int64_t W, int32_t H, int64_t w, RowRanges& out) {
  out.start.assign(size_t(H) + 1, 0);
  out.runs.clear();
  int32_t filled = 0;  // rows whose start is set
  auto put = [&](int32_t row, int64_t lo, int64_t hi) {
    while (filled <= row) out.start[size_t(filled++)] = uint32_t(out.runs.size());
    out.runs.emplace_back(int32_t(lo), int32_t(hi));
  };
  // Linear ranges in ascending order: each is joined to the one before when
  // they meet, and cut into rows when it cannot grow any more.
  auto cut = [&](int64_t x, int64_t y) {
    const int64_t t0 = x / W, t1 = (y - 1) / W;
    if (t0 == t1) return put(int32_t(t0), x - t0 * W, y - t0 * W);
    put(int32_t(t0), x - t0 * W, W);
    for (int64_t t = t0 + 1; t < t1; ++t) put(int32_t(t), 0, W);
    put(int32_t(t1), 0, y - t1 * W);
  };
  const int64_t n = W * H;
  bool open = false;
  int64_t x = 0, y = 0;
  for (int32_t s = 0; s < H; ++s) {
    for (const Range& d : dark.Row(s)) {
      const int64_t lo = std::max<int64_t>(s * W + d.first - w, 0);
      const int64_t hi = std::min<int64_t>(s * W + d.second + w, n);
      if (open && lo <= y) {
        y = std::max(y, hi);
        continue;
      }
      if (open) cut(x, y);
      x = lo;
      y = hi;
      open = true;
    }
  }
  if (open) cut(x, y);
  while (filled <= H) out.start[size_t(filled++)] = uint32_t(out.runs.size());
}

}  // namespace

// Rows are joined by doubling: after k steps row s holds the union of rows
// s .. s + 2^k - 1, and a window of 2 w + 1 rows is the union of two such
// spans that overlap.
void WallNear(const RowRanges& dark, int32_t width, int32_t height, int32_t wall, RowRanges& near,
              RowRanges& scratch) {
  const int64_t w = std::max(wall, 1), len = 2 * w + 1;
  WidenAlongRows(dark, width, height, w, near);
  int64_t m = 1;
  for (; 2 * m <= len && m < height; m *= 2) {
    Fill(scratch, height, [&](int32_t s, std::vector<Range>& out) {
      Union(near.Row(s), s + m < height ? near.Row(int32_t(s + m)) : std::span<const Range>(), out);
    });
    std::swap(near, scratch);
  }
  Fill(scratch, height, [&](int32_t r, std::vector<Range>& out) {
    if (r - w < 0 || r + w >= height) return;
    Union(near.Row(int32_t(r - w)), near.Row(int32_t(r + w + 1 - m)), out);
  });
  std::swap(near, scratch);
}

}  // namespace plyframe
