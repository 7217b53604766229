#include "raster/run_rows.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "png/pixel_word.h"
#include "png/run_png_encoder.h"
#include "raster/level_table.h"
#include "raster/lit_runs.h"
#include "raster/mask_runs.h"

namespace plyframe {

void RunRows::Reset(int32_t width, int32_t height, uint32_t background) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  background_ = background;
  layer_.Reset(width_, height_, background);
  composed_ = false;
  nearValid_ = false;
}

// Mapped on the composited rows, each row once (a row equal to the one
// above shares its pieces); the spans laid are no longer the image.
void RunRows::MapLevels(const LevelTable& table) {
  compose();
  background_ = table.Apply(background_);
  size_t n = 0;  // pieces kept
  uint32_t lastFirst = 0, lastEnd = 0, oldFirst = 0;
  for (int32_t r = 0; r < height_; ++r) {
    const uint32_t first = rowFirst_[size_t(r)], end = rowEnd_[size_t(r)];
    if (r > 0 && first == oldFirst) {  // the row above's pieces, already mapped
      rowFirst_[size_t(r)] = lastFirst;
      rowEnd_[size_t(r)] = lastEnd;
      continue;
    }
    oldFirst = first;
    lastFirst = uint32_t(n);
    for (uint32_t i = first; i < end; ++i) {
      const Piece q = pieces_[i];
      const uint32_t v = table.Apply(q.value);
      if (n > lastFirst && pieces_[n - 1].value == v) {
        pieces_[n - 1].end = q.end;
      } else {
        pieces_[n++] = {q.end, v};
      }
    }
    lastEnd = uint32_t(n);
    rowFirst_[size_t(r)] = lastFirst;
    rowEnd_[size_t(r)] = lastEnd;
  }
  pieces_.resize(n);
  nearValid_ = false;
}

void RunRows::FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g,
                          uint8_t b) {
  layer_.FillPolygon(raster, pts, r, g, b);
  composed_ = false;
  nearValid_ = false;
}

void RunRows::compose() const {
  if (composed_) return;
  pieces_.clear();
  rowFirst_.resize(size_t(height_));
  rowEnd_.resize(size_t(height_));
  reader_.Start(layer_);
  while (reader_.Next()) {
    const size_t r = size_t(reader_.Row());
    if (reader_.SameAsAbove()) {
      rowFirst_[r] = rowFirst_[r - 1];
      rowEnd_[r] = rowEnd_[r - 1];
      continue;
    }
    rowFirst_[r] = uint32_t(pieces_.size());
    pieces_.insert(pieces_.end(), reader_.Pieces().begin(), reader_.Pieces().end());
    rowEnd_[r] = uint32_t(pieces_.size());
  }
  composed_ = true;
}

std::span<const RunPiece> RunRows::Row(int32_t r) const {
  compose();
  return piecesOf(r);
}

namespace {
// Levels times pixels in the key channel, of one row's pieces.
uint64_t KeyLevels(std::span<const RunPiece> p, int key) {
  uint64_t sum = 0;
  int32_t start = 0;
  for (const RunPiece& q : p) {
    sum += uint64_t(Channel(q.value, key)) * uint64_t(q.end - start);
    start = q.end;
  }
  return sum;
}
}  // namespace

double RunRows::Coverage(uint8_t r, uint8_t g, uint8_t b) const {
  const int key = r >= g && r >= b ? 0 : g >= b ? 1 : 2;
  const uint8_t full = key == 0 ? r : key == 1 ? g : b;
  if (full == 0 || height_ == 0) return 0;
  // Levels times pixels, summed exactly; the background counts like any piece.
  uint64_t sum = 0, rowSum = 0;
  compose();
  for (int32_t row = 0; row < height_; ++row) {
    if (!repeatsAbove(row)) rowSum = KeyLevels(piecesOf(row), key);
    sum += rowSum;
  }
  return double(sum) / full;
}

uint32_t RunRows::PixelAt(int32_t r, int32_t col) const {
  if (!composed_) return layer_.PixelAt(r, col);
  const std::span<const Piece> p = piecesOf(r);
  const auto it = std::upper_bound(p.begin(), p.end(), col,
                                   [](int32_t c, const Piece& q) { return c < q.end; });
  return it->value;
}

namespace {

// The red, green and blue bytes of a minus those of b, byte by byte modulo
// 256 (alpha 0).
inline uint32_t SubRgb(uint32_t a, uint32_t b) {
  constexpr uint32_t kHigh = 0x80808080u;
  return (((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh)) & 0x00ffffffu;
}

inline bool Grey(uint32_t v) { return uint8_t(v) == uint8_t(v >> 8) && uint8_t(v) == uint8_t(v >> 16); }

inline uint32_t Scaled(uint32_t v, const uint8_t* table) {
  return PixelWord(table[Channel(v, 0)], table[Channel(v, 1)], table[Channel(v, 2)], Channel(v, 3));
}

// A row is encoded from strips (dimmed or masked rows, whose pixels may
// alternate) or straight from the composited pieces (every pixel of a
// piece alike): the colours at even and odd columns of either.
inline uint32_t EvenOf(const RunPiece& q) { return q.value; }
inline uint32_t OddOf(const RunPiece& q) { return q.value; }
template <class S>
inline uint32_t EvenOf(const S& q) { return q.even; }
template <class S>
inline uint32_t OddOf(const S& q) { return q.odd; }

}  // namespace

// What writing strips (the first starting at column start) after the byte
// `filter` costs, roughly in literals: a lone pixel is three literals, a run
// one literal per new byte and a back-reference (an alternating run twice
// that); a grey run that continues that byte only extends it.
template <class S>
int64_t RunRows::cost(std::span<const S> p, uint8_t filter, int32_t start) {
  const int32_t first = start;
  int64_t c = 0;
  for (const S& q : p) {
    if (q.end - start == 1) {
      c += 3;
    } else if (EvenOf(q) != OddOf(q)) {
      c += 8;
    } else if (Grey(EvenOf(q))) {
      c += start == first && uint8_t(EvenOf(q)) == filter ? 1 : 2;
    } else {
      c += 4;
    }
    start = q.end;
  }
  return c;
}

void RunRows::appendStrip(std::vector<Strip>& out, int32_t end, uint32_t even, uint32_t odd) {
  if (!out.empty() && out.back().even == even && out.back().odd == odd) {
    out.back().end = end;
  } else {
    out.push_back({end, even, odd});
  }
}

// The Up-filtered row: the difference of the row and the one above over
// each stretch where both are constant, equal neighbours joined.
void RunRows::upFiltered(std::span<const Strip> row, std::span<const Strip> above, std::vector<Strip>& out) {
  out.clear();
  size_t i = 0, j = 0;
  while (i < row.size() && j < above.size()) {
    const int32_t end = std::min(row[i].end, above[j].end);
    appendStrip(out, end, SubRgb(row[i].even, above[j].even), SubRgb(row[i].odd, above[j].odd));
    if (row[i].end == end) ++i;
    if (above[j].end == end) ++j;
  }
}

// The Up-filtered row of pieces and what writing it costs after the filter
// byte 2 (upFiltered, then cost(out, 2)), in one pass: each piece's cost is
// counted once the next one begins, when its length is known.
int64_t RunRows::upFilteredCost(std::span<const Piece> row, std::span<const Piece> above, std::vector<Piece>& out) {
  // At most one piece per end of either row: written in place, then cut.
  out.resize(row.size() + above.size());
  Piece* const first = out.data();
  Piece* next = first;  // where the next new piece goes
  int64_t c = 0;
  int32_t start = 0;  // where the last piece written begins
  auto pieceCost = [](int32_t from, const Piece& q) -> int64_t {
    if (q.end - from == 1) return 3;
    if (!Grey(q.value)) return 4;
    return from == 0 && uint8_t(q.value) == 2 ? 1 : 2;
  };
  const Piece *a = row.data(), *aEnd = a + row.size(), *b = above.data(), *bEnd = b + above.size();
  while (a != aEnd && b != bEnd) {
    const int32_t end = std::min(a->end, b->end);
    const uint32_t v = SubRgb(a->value, b->value);
    if (next != first && next[-1].value == v) {
      next[-1].end = end;
    } else {
      if (next != first) {
        c += pieceCost(start, next[-1]);
        start = next[-1].end;
      }
      *next++ = {end, v};
    }
    if (a->end == end) ++a;
    if (b->end == end) ++b;
  }
  if (next != first) c += pieceCost(start, next[-1]);
  out.resize(size_t(next - first));
  return c;
}

// Row r as strips, dimmed when asked: the pixels Dimming scales (see
// dimmedColumns) take the dimming levels; checkerboard dimming takes those
// with index + row + layer even, every second column.
void RunRows::strips(int32_t r, const RunDimming* dim, std::vector<Strip>& out) const {
  out.clear();
  piecesToStrips(piecesOf(r), out);
  if (!dim) return;
  dimmedColumns(r, *dim, dimmed_);
  if (dimmed_.empty()) return;
  // Which columns are dimmed: both, the even or the odd ones.
  bool even = true, odd = true;
  if (dim->checker) {
    const bool evenDimmed = ((int64_t(width_) * r + r + dim->layerNumber) & 1) == 0;
    even = evenDimmed;
    odd = !evenDimmed;
  }
  stripScratch_.clear();
  auto put = [&](int32_t end, uint32_t e, uint32_t o) { appendStrip(stripScratch_, end, e, o); };
  // Walks the strips and the dimmed ranges together: each strip splits at
  // the ranges' ends.
  int32_t start = 0;
  size_t k = 0;
  for (const Strip& q : out) {
    int32_t c = start;
    while (c < q.end) {
      while (k < dimmed_.size() && dimmed_[k].second <= c) ++k;
      if (k == dimmed_.size() || dimmed_[k].first >= q.end) {
        put(q.end, q.even, q.odd);
        break;
      }
      if (dimmed_[k].first > c) {
        put(dimmed_[k].first, q.even, q.odd);
        c = dimmed_[k].first;
      }
      const int32_t to = std::min(q.end, dimmed_[k].second);
      put(to, even ? Scaled(q.even, dim->table) : q.even, odd ? Scaled(q.odd, dim->table) : q.odd);
      c = to;
    }
    start = q.end;
  }
  out.swap(stripScratch_);
}

// Dimming changes the candidates of row r (see raster/dimming.h): with a
// wall, all but the columns near a dark pixel (findNear).
void RunRows::dimmedColumns(int32_t r, const RunDimming& dim,
                            std::vector<std::pair<int32_t, int32_t>>& out) const {
  out.clear();
  const int64_t W = width_, n = W * height_, w = dim.wall, rowStart = W * r;
  const int64_t first = (w + 1) * (W + 1), end = n - w * (W + 2) - 1;
  const int64_t lo = std::max(first, rowStart) - rowStart, hi = std::min(end, rowStart + W) - rowStart;
  if (lo >= hi) return;
  if (w == 0) {  // no wall: every pixel of the range
    out.push_back({int32_t(lo), int32_t(hi)});
    return;
  }
  int64_t c = lo;
  for (const auto& [a, b] : near_.Row(r)) {
    if (b <= c) continue;
    if (a >= hi) break;
    if (a > c) out.push_back({int32_t(c), a});
    c = b;
  }
  if (c < hi) out.push_back({int32_t(c), int32_t(hi)});
}

void RunRows::findNear(const RunDimming& dim) const {
  // Lit and Encode both ask for it: found once per image and wall.
  if (nearValid_ && nearChannel_ == dim.keyChannel && nearThreshold_ == dim.threshold && nearWall_ == dim.wall)
    return;
  nearValid_ = true;
  nearChannel_ = dim.keyChannel;
  nearThreshold_ = dim.threshold;
  nearWall_ = dim.wall;
  // Without a candidate (a wall of half the frame's height or more) no row
  // is read.
  const int64_t W = width_, w = dim.wall;
  if ((w + 1) * (W + 1) >= W * height_ - w * (W + 2) - 1) return;
  compose();
  dark_.start.assign(size_t(height_) + 1, 0);
  dark_.runs.clear();
  const int shift = 8 * dim.keyChannel;
  auto isDark = [&](uint32_t v) { return uint8_t(v >> shift) < dim.threshold; };
  for (int32_t r = 0; r < height_; ++r) {
    const uint32_t rowStart = uint32_t(dark_.runs.size());
    dark_.start[size_t(r)] = rowStart;
    const std::span<const Piece> p = piecesOf(r);
    int32_t c = 0;
    for (const Piece& q : p) {
      if (isDark(q.value)) {
        if (dark_.runs.size() > rowStart && dark_.runs.back().second == c)
          dark_.runs.back().second = q.end;
        else
          dark_.runs.push_back({c, q.end});
      }
      c = q.end;
    }
  }
  dark_.start[size_t(height_)] = uint32_t(dark_.runs.size());
  WallNear(dark_, width_, height_, dim.wall, near_, nearScratch_);
}

// Row r as strips, dimmed when asked, then masked: each lit strip meets
// the mask runs under it, and each stretch where both are constant is the
// strip's colours scaled by that mask value.  Unlit strips stay as they are
// (the mask leaves black black), and columns past the mask's end are not
// masked.
void RunRows::strips(int32_t r, const RunDimming* dim, const MaskRuns* mask, std::vector<Strip>& out) const {
  strips(r, dim, out);
  if (!mask) return;
  const std::span<const MaskRuns::Run> m = mask->Row(r);
  if (m.empty()) return;
  stripScratch_.clear();
  auto put = [&](int32_t end, uint32_t e, uint32_t o) { appendStrip(stripScratch_, end, e, o); };
  constexpr uint32_t kRgb = 0x00ffffffu;
  size_t j = 0;  // the first mask run ending after `start`
  int32_t start = 0;
  for (const Strip& q : out) {
    if (((q.even | q.odd) & kRgb) != 0) {
      if (j < m.size() && m[j].end <= start)
        j = size_t(std::upper_bound(m.begin() + ptrdiff_t(j), m.end(), start,
                                    [](int32_t c, const MaskRuns::Run& x) { return c < x.end; }) -
                   m.begin());
      while (start < q.end && j < m.size()) {
        const int32_t e = std::min(q.end, m[j].end);
        put(e, MaskRuns::Apply(q.even, m[j].value), MaskRuns::Apply(q.odd, m[j].value));
        start = e;
        if (m[j].end == e) ++j;
      }
    }
    if (start < q.end) put(q.end, q.even, q.odd);
    start = q.end;
  }
  out.swap(stripScratch_);
}

// Writes the (filtered) strips of one row.  A stretch of strips that
// repeats an earlier stretch of the row exactly (the same lengths and
// values, as a row of equal parts has) is written as one back-reference to
// it: strips are looked up by themselves and their successor in a small
// hash table, so the search costs a few steps per strip.
template <class S>
void RunRows::writeRow(RunPngEncoder& enc, std::span<const S> p, uint32_t bytesPerPixel) {
  // Shortest repeat worth a back-reference, in the units of cost().
  constexpr int64_t kMinRepeat = 8;
  // Farthest repeat: deflate reaches 32768 bytes back.
  const int32_t maxDistance = int32_t(32768 / bytesPerPixel);
  const size_t n = p.size();
  thread_local std::vector<int32_t> starts;
  thread_local std::vector<uint32_t> table;
  // Each strip's colours and length as one key: what the hash reads, and
  // for pieces (every pixel alike) all that tells two strips the same.
  thread_local std::vector<uint64_t> keys;
  starts.resize(n + 1);
  keys.resize(n);
  starts[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    starts[i + 1] = p[i].end;
    keys[i] = uint64_t(EvenOf(p[i]) ^ (OddOf(p[i]) << 1)) << 32 | uint32_t(p[i].end - starts[i]);
  }
  const bool search = n >= 6;
  size_t mask = 0;
  if (search) {
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    table.assign(size, UINT32_MAX);
    mask = size - 1;
  }
  auto len = [&](size_t i) { return starts[i + 1] - starts[i]; };
  // Strips that alternate give the same bytes only at the same column
  // parity; constant ones at any column.
  auto alike = [&](size_t a, size_t b) {
    return EvenOf(p[a]) == EvenOf(p[b]) && OddOf(p[a]) == OddOf(p[b]) &&
           (EvenOf(p[a]) == OddOf(p[a]) || ((starts[a] ^ starts[b]) & 1) == 0);
  };
  auto same = [&](size_t a, size_t b) {
    // x ^ (x << 1) is one to one on 32 bits: equal keys, equal pieces.
    if constexpr (std::is_same_v<S, Piece>) return keys[a] == keys[b];
    return alike(a, b) && len(a) == len(b);
  };
  auto slot = [&](size_t i) {
    const uint64_t h = keys[i] * 0x9e3779b97f4a7c15ull ^ keys[i + 1] * 0xc2b2ae3d27d4eb4full;
    return size_t(h >> 40) & mask;
  };
  auto write = [&](size_t i, int32_t from, int32_t to) {
    const S& q = p[i];
    const uint32_t even = EvenOf(q), odd = OddOf(q);
    if (to - from == 1) {
      enc.Pixel((from & 1) ? odd : even);
    } else if (even == odd) {
      enc.Run(even, uint64_t(to - from));
    } else if (from & 1) {
      enc.Alternating(odd, even, uint64_t(to - from));
    } else {
      enc.Alternating(even, odd, uint64_t(to - from));
    }
  };
  for (size_t i = 0; i < n;) {
    if (search && i + 1 < n) {
      const size_t s = slot(i);
      const uint32_t j = table[s];
      table[s] = uint32_t(i);
      if (j != UINT32_MAX && starts[i] - starts[j] <= maxDistance && same(j, i) && same(j + 1, i + 1)) {
        size_t k = 2;
        while (i + k < n && same(j + k, i + k)) ++k;
        // The next strip may still begin alike.
        const int32_t partial = i + k < n && alike(j + k, i + k) ? std::min(len(j + k), len(i + k)) : 0;
        if (cost<S>(p.subspan(i, k), 0xff, starts[i]) >= kMinRepeat) {
          enc.BeginRepeat(uint32_t(bytesPerPixel * uint32_t(starts[i] - starts[j])));
          for (size_t q = i; q < i + k; ++q) write(q, starts[q], starts[q + 1]);
          if (partial > 0) write(i + k, starts[i + k], starts[i + k] + partial);
          enc.EndRepeat();
          for (size_t q = i + 1; q + 1 < i + k; ++q) table[slot(q)] = uint32_t(q);
          i += k;
          if (partial > 0) {
            if (starts[i] + partial < starts[i + 1]) write(i, starts[i] + partial, starts[i + 1]);
            ++i;
          }
          continue;
        }
      }
    }
    write(i, starts[i], starts[i + 1]);
    ++i;
  }
}

void RunRows::piecesToStrips(std::span<const Piece> p, std::vector<Strip>& out) {
  for (const Piece& q : p) out.push_back({q.end, q.value, q.value});
}

// The encoding of every row: next(r, row) fills row r's strips as encoded
// and answers false, or answers true when row r equals the row above as
// encoded (row is then left alone).
namespace {
// Each thread's encoder, its buffers kept from image to image.
RunPngEncoder& ThreadEncoder() {
  thread_local RunPngEncoder enc;
  return enc;
}
}  // namespace

// The rows straight from the composited pieces (no dimming, no mask): each
// row is read where it is stored, the row above too, and only its
// Up-filtered form is built; the same choices and bytes as encodeRows
// makes from the same rows as strips.
bool RunRows::encodePieces(PngSink& sink, std::string* err, bool grey) const {
  RunPngEncoder& enc = ThreadEncoder();
  thread_local std::vector<Piece> up;
  if (!enc.Begin(sink, uint32_t(width_), uint32_t(height_), err, grey)) return false;
  const uint32_t bytesPerPixel = grey ? 1 : 3;
  const Piece zeros[1] = {{width_, 0}};  // a row Up-filtered against its equal
  const int64_t zerosCost = cost<Piece>(zeros, 2);
  int64_t aboveCost = -1;  // cost(above, 0), once known
  std::span<const Piece> above;
  for (int32_t r = 0; r < height_; ++r) {
    if (repeatsAbove(r)) {
      if (aboveCost < 0) aboveCost = cost(above, 0);
      if (zerosCost < aboveCost) {
        enc.UpZeroRow();
      } else {
        enc.BeginRow(0);
        writeRow(enc, above, bytesPerPixel);
      }
      continue;
    }
    const std::span<const Piece> row = piecesOf(r);
    std::span<const Piece> p = row;
    uint8_t filter = 0;
    aboveCost = -1;
    if (r > 0) {
      const int64_t upCost = upFilteredCost(row, above, up);
      aboveCost = cost(row, 0);
      if (upCost < aboveCost) {
        filter = 2;
        p = up;
      }
    }
    if (filter == 2 && p.size() == 1 && p[0].value == 0) {
      enc.UpZeroRow();
    } else {
      enc.BeginRow(filter);
      writeRow(enc, p, bytesPerPixel);
    }
    above = row;
  }
  return enc.Finish(err);
}

template <class NextRow>
bool RunRows::encodeRows(PngSink& sink, std::string* err, NextRow&& next, LitRuns* lit, bool grey) const {
  RunPngEncoder& enc = ThreadEncoder();
  thread_local std::vector<Strip> row, above, up;
  if (!enc.Begin(sink, uint32_t(width_), uint32_t(height_), err, grey)) return false;
  const uint32_t bytesPerPixel = grey ? 1 : 3;
  if (lit) {
    lit->height = height_;
    lit->rowStart.assign(size_t(height_) + 1, 0);
    lit->runs.clear();
  }
  // Each row is written unfiltered or Up-filtered, whichever looks cheaper:
  // a row that repeats the one above (the inside of a solid area) is then a
  // run of zeros, whatever its edges.
  const Strip zeros[1] = {{width_, 0, 0}};  // a row Up-filtered against its equal
  int64_t aboveCost = -1;                   // cost(above, 0), once known
  for (int32_t r = 0; r < height_; ++r) {
    row.clear();
    if (next(r, row) && r > 0) {
      // The row repeats the one above (the inside of a solid area): its
      // strips are those above, Up-filtered a run of zeros.
      if (lit) {
        const uint32_t from = lit->rowStart[size_t(r) - 1], to = uint32_t(lit->runs.size());
        lit->rowStart[size_t(r)] = to;
        for (uint32_t i = from; i < to; ++i) {
          const auto run = lit->runs[i];
          lit->runs.push_back(run);
        }
      }
      if (aboveCost < 0) aboveCost = cost<Strip>(above, 0);
      if (cost<Strip>(zeros, 2) < aboveCost) {
        enc.UpZeroRow();
      } else {
        enc.BeginRow(0);
        writeRow<Strip>(enc, above, bytesPerPixel);
      }
      continue;
    }
    if (lit) litFromStrips(*lit, r, row);
    std::span<const Strip> p = row;
    uint8_t filter = 0;
    aboveCost = -1;
    if (r > 0) {
      upFiltered(row, above, up);
      aboveCost = cost<Strip>(row, 0);
      if (cost<Strip>(up, 2) < aboveCost) {
        filter = 2;
        p = up;
      }
    }
    if (filter == 2 && p.size() == 1 && p[0].even == 0 && p[0].odd == 0) {
      enc.UpZeroRow();
    } else {
      enc.BeginRow(filter);
      writeRow<Strip>(enc, p, bytesPerPixel);
    }
    row.swap(above);
  }
  if (lit) lit->rowStart[size_t(height_)] = static_cast<uint32_t>(lit->runs.size());
  return enc.Finish(err);
}

bool RunRows::Encode(PngSink& sink, std::string* err, const RunDimming* dimming, const MaskRuns* mask,
                     LitRuns* litOut, bool grey) const {
  compose();
  if (!dimming && !mask) return encodePieces(sink, err, grey);
  // The lit runs as encoded (Lit reads the pieces when neither is given).
  if (dimming && dimming->wall > 0) findNear(*dimming);
  return encodeRows(
      sink, err,
      [&](int32_t r, std::vector<Strip>& out) {
        strips(r, dimming, mask, out);
        return false;
      },
      litOut, grey);
}

bool RunRows::SameImage(const RunRows& o) const {
  if (width_ != o.width_ || height_ != o.height_ || background_ != o.background_) return false;
  compose();
  o.compose();
  for (int32_t r = 0; r < height_; ++r) {
    if (repeatsAbove(r) && o.repeatsAbove(r)) continue;
    const std::span<const Piece> a = piecesOf(r), b = o.piecesOf(r);
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return false;
  }
  return true;
}

void RunRows::litFromStrips(LitRuns& out, int32_t r, std::span<const Strip> row) {
  auto isLit = [](uint32_t v) { return (v & kRgbBits) != 0; };
  out.rowStart[size_t(r)] = static_cast<uint32_t>(out.runs.size());
  int32_t c = 0;
  auto add = [&](int32_t lo, int32_t hi) {
    if (out.runs.size() > out.rowStart[size_t(r)] && out.runs.back().second == lo) {
      out.runs.back().second = hi;
    } else {
      out.runs.emplace_back(lo, hi);
    }
  };
  for (const Strip& q : row) {
    const bool e = isLit(q.even), o = isLit(q.odd);
    if (e && o) {
      add(c, q.end);
    } else if (e || o) {
      // Every second pixel: those at even columns when `even` is lit.
      for (int32_t x = c + ((c & 1) == (e ? 1 : 0) ? 1 : 0); x < q.end; x += 2) add(x, x + 1);
    }
    c = q.end;
  }
}

void RunRows::Lit(LitRuns& out, const RunDimming* dimming, const MaskRuns* mask) const {
  auto isLit = [](uint32_t v) { return (v & kRgbBits) != 0; };
  out.height = height_;
  out.rowStart.assign(size_t(height_) + 1, 0);
  out.runs.clear();
  if (dimming || mask) {
    // From the strips as they are encoded: where checkerboard dimming or a
    // mask darkens a level, only the pixels left lit count.
    compose();
    if (dimming && dimming->wall > 0) findNear(*dimming);
    thread_local std::vector<Strip> row;
    for (int32_t r = 0; r < height_; ++r) {
      strips(r, dimming, mask, row);
      litFromStrips(out, r, row);
    }
    out.rowStart[size_t(height_)] = static_cast<uint32_t>(out.runs.size());
    return;
  }
  // From the pieces: a row the same as the one above has the same runs.
  auto rowRuns = [&](int32_t r, std::span<const Piece> p) {
    out.rowStart[size_t(r)] = static_cast<uint32_t>(out.runs.size());
    int32_t c = 0, start = -1;
    for (const Piece& q : p) {
      const bool lit = isLit(q.value);
      if (lit && start < 0) start = c;
      if (!lit && start >= 0) {
        out.runs.emplace_back(start, c);
        start = -1;
      }
      c = q.end;
    }
    if (start >= 0) out.runs.emplace_back(start, c);
  };
  compose();
  for (int32_t r = 0; r < height_; ++r) {
    if (!repeatsAbove(r)) {
      rowRuns(r, piecesOf(r));
      continue;
    }
    const uint32_t from = out.rowStart[size_t(r) - 1], to = uint32_t(out.runs.size());
    out.rowStart[size_t(r)] = to;
    for (uint32_t i = from; i < to; ++i) {
      const auto run = out.runs[i];
      out.runs.push_back(run);
    }
  }
  out.rowStart[size_t(height_)] = static_cast<uint32_t>(out.runs.size());
}

}  // namespace plyframe
