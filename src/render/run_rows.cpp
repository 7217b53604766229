#include "render/run_rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "render/run_png_encoder.h"

namespace plyframe {

namespace {

// The paint (r, g, b, 255) laid with mask value ma over the pixel word d,
// channel by channel as the pixel rasteriser composites.
uint32_t Over(uint32_t d, uint8_t r, uint8_t g, uint8_t b, uint32_t ma) {
  if (ma == 65535) return RGBAImage::Pack(r, g, b, 255);
  uint8_t p[4];
  std::memcpy(p, &d, 4);
  p[0] = CompositeChannel(p[0], r, ma);
  p[1] = CompositeChannel(p[1], g, ma);
  p[2] = CompositeChannel(p[2], b, ma);
  p[3] = CompositeChannel(p[3], 255, ma);
  std::memcpy(&d, p, 4);
  return d;
}

}  // namespace

void RunRows::Reset(int32_t width, int32_t height, uint32_t background) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  background_ = background;
  if (rows_.size() < size_t(height_)) rows_.resize(size_t(height_));
  for (int32_t r = 0; r < height_; ++r) rows_[size_t(r)].clear();
}

uint32_t RunRows::PixelAt(int32_t row, int32_t col) const {
  const std::vector<Piece>& p = rows_[size_t(row)];
  if (p.empty()) return background_;
  const auto it = std::upper_bound(p.begin(), p.end(), col,
                                   [](int32_t c, const Piece& q) { return c < q.end; });
  return it->value;
}

void RunRows::FillPolygon(Rasterizer& raster, const std::vector<Point>& pts, uint8_t r, uint8_t g,
                          uint8_t b) {
  r_ = r;
  g_ = g;
  b_ = b;
  raster.FillPolygonSpans(pts, width_, height_, *this);
}

// Replaces the pieces that the spans touch by their composited values.
void RunRows::Spans(int32_t row, const std::vector<Rasterizer::SpanSink::Span>& spans) {
  std::vector<Piece>& p = rows_[size_t(row)];
  if (p.empty()) p.push_back({width_, background_});
  const int32_t lo = spans.front().from, hi = spans.back().to;
  // Pieces [a, z) overlap [lo, hi); piece a starts at `start`.
  const size_t a = size_t(std::upper_bound(p.begin(), p.end(), lo,
                                           [](int32_t c, const Piece& q) { return c < q.end; }) -
                          p.begin());
  size_t z = a;
  while (z < p.size() && p[z].end < hi) ++z;
  ++z;  // the piece holding column hi - 1
  int32_t start = a == 0 ? 0 : p[a - 1].end;
  scratch_.clear();
  auto emit = [&](int32_t end, uint32_t v) {
    if (!scratch_.empty() && scratch_.back().value == v) {
      scratch_.back().end = end;
    } else {
      scratch_.push_back({end, v});
    }
  };
  size_t i = a;
  int32_t col = start;
  for (const auto& s : spans) {
    while (col < s.from) {  // untouched columns
      const int32_t e = std::min(p[i].end, s.from);
      emit(e, p[i].value);
      col = e;
      if (col == p[i].end) ++i;
    }
    while (col < s.to) {
      const int32_t e = std::min(p[i].end, s.to);
      emit(e, Over(p[i].value, r_, g_, b_, s.ma));
      col = e;
      if (col == p[i].end) ++i;
    }
  }
  if (col < p[z - 1].end) emit(p[z - 1].end, p[z - 1].value);
  // Splice the new pieces in place of [a, z).
  const size_t old = z - a, fresh = scratch_.size();
  if (fresh > old) {
    p.insert(p.begin() + ptrdiff_t(z), fresh - old, Piece{});
  } else if (fresh < old) {
    p.erase(p.begin() + ptrdiff_t(a + fresh), p.begin() + ptrdiff_t(z));
  }
  std::copy(scratch_.begin(), scratch_.end(), p.begin() + ptrdiff_t(a));
}

void RunRows::Paint(RGBAImage& img) const {
  for (int32_t r = 0; r < height_; ++r) {
    uint32_t* row = img.Row(r);
    const std::vector<Piece>& p = rows_[size_t(r)];
    if (p.empty()) {
      RGBAImage::FillWords(row, size_t(width_), background_);
      continue;
    }
    int32_t c = 0;
    for (const Piece& q : p) {
      RGBAImage::FillWords(row + c, size_t(q.end - c), q.value);
      c = q.end;
    }
  }
}

namespace {

// The red, green and blue bytes of a minus those of b, byte by byte modulo
// 256 (alpha 0).
inline uint32_t SubRgb(uint32_t a, uint32_t b) {
  constexpr uint32_t kHigh = 0x80808080u;
  return (((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh)) & 0x00ffffffu;
}

inline bool Grey(uint32_t v) { return uint8_t(v) == uint8_t(v >> 8) && uint8_t(v) == uint8_t(v >> 16); }

}  // namespace

// What writing pieces (the first starting at column start) after the byte
// `filter` costs, roughly in literals: a lone pixel is three literals, a run
// one literal per new byte and a back-reference; a grey run that continues
// that byte only extends it.
int64_t RunRows::cost(std::span<const Piece> p, uint8_t filter, int32_t start) {
  const int32_t first = start;
  int64_t c = 0;
  for (const Piece& q : p) {
    if (q.end - start == 1) {
      c += 3;
    } else if (Grey(q.value)) {
      c += start == first && uint8_t(q.value) == filter ? 1 : 2;
    } else {
      c += 4;
    }
    start = q.end;
  }
  return c;
}

// The Up-filtered row: the difference of the row and the one above over
// each stretch where both are constant, equal neighbours joined.
void RunRows::upFiltered(std::span<const Piece> row, std::span<const Piece> above,
                         std::vector<Piece>& out) {
  out.clear();
  size_t i = 0, j = 0;
  while (i < row.size() && j < above.size()) {
    const int32_t end = std::min(row[i].end, above[j].end);
    const uint32_t v = SubRgb(row[i].value, above[j].value);
    if (!out.empty() && out.back().value == v) {
      out.back().end = end;
    } else {
      out.push_back({end, v});
    }
    if (row[i].end == end) ++i;
    if (above[j].end == end) ++j;
  }
}

// Writes the (filtered) pieces of one row.  A stretch of pieces that
// repeats an earlier stretch of the row exactly (the same lengths and
// values, as a row of equal parts has) is written as one back-reference to
// it: pieces are looked up by themselves and their successor in a small
// hash table, so the search costs a few steps per piece.
void RunRows::writeRow(RunPngEncoder& enc, std::span<const Piece> p) {
  // Shortest repeat worth a back-reference, in the units of cost().
  constexpr int64_t kMinRepeat = 8;
  // Farthest repeat: deflate reaches 32768 bytes back.
  constexpr int32_t kMaxDistance = 32768 / 3;
  const size_t n = p.size();
  thread_local std::vector<int32_t> starts;
  thread_local std::vector<uint32_t> table;
  starts.resize(n + 1);
  starts[0] = 0;
  for (size_t i = 0; i < n; ++i) starts[i + 1] = p[i].end;
  const bool search = n >= 6;
  size_t mask = 0;
  if (search) {
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    table.assign(size, UINT32_MAX);
    mask = size - 1;
  }
  auto len = [&](size_t i) { return starts[i + 1] - starts[i]; };
  auto same = [&](size_t a, size_t b) { return p[a].value == p[b].value && len(a) == len(b); };
  auto slot = [&](size_t i) {
    uint64_t h = (uint64_t(p[i].value) << 32 | uint32_t(len(i))) * 0x9e3779b97f4a7c15ull;
    h ^= (uint64_t(p[i + 1].value) << 32 | uint32_t(len(i + 1))) * 0xc2b2ae3d27d4eb4full;
    return size_t(h >> 40) & mask;
  };
  auto write = [&](size_t i, int32_t from, int32_t to) {
    if (to - from == 1) {
      enc.Pixels(&p[i].value, 1);
    } else {
      enc.Run(p[i].value, uint64_t(to - from));
    }
  };
  for (size_t i = 0; i < n;) {
    if (search && i + 1 < n) {
      const size_t s = slot(i);
      const uint32_t j = table[s];
      table[s] = uint32_t(i);
      if (j != UINT32_MAX && starts[i] - starts[j] <= kMaxDistance && same(j, i) && same(j + 1, i + 1)) {
        size_t k = 2;
        while (i + k < n && same(j + k, i + k)) ++k;
        // The next piece may still begin alike.
        int32_t partial = 0;
        if (i + k < n && p[j + k].value == p[i + k].value) partial = std::min(len(j + k), len(i + k));
        if (cost(p.subspan(i, k), 0xff, starts[i]) >= kMinRepeat) {
          enc.BeginRepeat(uint32_t(3 * (starts[i] - starts[j])));
          for (size_t q = i; q < i + k; ++q) write(q, starts[q], starts[q + 1]);
          if (partial > 0) write(i + k, starts[i + k], starts[i + k] + partial);
          enc.EndRepeat();
          for (size_t q = i + 1; q + 1 < i + k; ++q) table[slot(q)] = uint32_t(q);
          i += k;
          if (partial > 0) {
            write(i, starts[i] + partial, starts[i + 1]);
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

bool RunRows::Encode(PngSink& sink, std::string* err) const {
  thread_local RunPngEncoder enc;
  thread_local std::vector<Piece> up;
  if (!enc.Begin(sink, uint32_t(width_), uint32_t(height_), err)) return false;
  const Piece blank{width_, background_};
  auto pieces = [&](int32_t r) {
    const std::vector<Piece>& p = rows_[size_t(r)];
    return p.empty() ? std::span<const Piece>(&blank, 1) : std::span<const Piece>(p);
  };
  // Each row is written unfiltered or Up-filtered, whichever looks cheaper:
  // a row that repeats the one above (the inside of a solid area) is then a
  // run of zeros, whatever its edges.
  for (int32_t r = 0; r < height_; ++r) {
    std::span<const Piece> p = pieces(r);
    uint8_t filter = 0;
    if (r > 0) {
      upFiltered(p, pieces(r - 1), up);
      if (cost(up, 2) < cost(p, 0)) {
        filter = 2;
        p = up;
      }
    }
    enc.BeginRow(filter);
    writeRow(enc, p);
  }
  return enc.Finish(err);
}

bool RunRows::SaveToFile(const std::string& filePath, std::string* err) const {
  return WritePngFile(filePath, [this](PngSink& sink, std::string* e) { return Encode(sink, e); }, err);
}

}  // namespace plyframe
