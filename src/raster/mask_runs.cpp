#include "raster/mask_runs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plyframe {

namespace {

constexpr uint32_t kRgb = 0x00ffffffu;

uint32_t WordAt(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w & kRgb;
}

// The first column at or after c (below n) whose pixel differs from v in its
// colour bytes; n when none does.
int32_t RunEnd(const uint8_t* px, int32_t c, int32_t n, uint32_t v) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(int32_t(v)), rgb = _mm_set1_epi32(int32_t(kRgb));
  while (c + 4 <= n) {
    const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + size_t(c) * 4)), rgb);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(x, want)) != 0xffff) break;
    c += 4;
  }
#endif
  while (c < n && WordAt(px + size_t(c) * 4) == v) ++c;
  return c;
}

// Calls f(end, value) for each run of the first n pixels at px.
template <class F>
void ScanRow(const uint8_t* px, int32_t n, F f) {
  int32_t c = 0;
  while (c < n) {
    const uint32_t v = WordAt(px + size_t(c) * 4);
    c = RunEnd(px, c + 1, n, v);
    f(c, v);
  }
}

std::atomic<uint64_t> nextId{1};

}  // namespace

std::shared_ptr<const MaskRuns> MaskRuns::Build(std::span<const uint8_t> mask, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  const uint64_t pixels = std::min<uint64_t>(mask.size() / 4, uint64_t(width) * uint64_t(height));
  const int32_t rows = int32_t((pixels + uint64_t(width) - 1) / uint64_t(width));
  auto columns = [&](int32_t r) { return int32_t(std::min<uint64_t>(uint64_t(width), pixels - uint64_t(r) * uint64_t(width))); };
  auto rowAt = [&](int32_t r) { return mask.data() + size_t(r) * size_t(width) * 4; };
  try {
    std::shared_ptr<MaskRuns> m(new MaskRuns);
    m->id_ = nextId.fetch_add(1, std::memory_order_relaxed);
    // Counted first, so that the runs take no more than they need.
    size_t count = 0;
    for (int32_t r = 0; r < rows; ++r) ScanRow(rowAt(r), columns(r), [&](int32_t, uint32_t) { ++count; });
    m->runs_.reserve(count);
    m->rowStart_.reserve(size_t(rows) + 1);
    for (int32_t r = 0; r < rows; ++r) {
      m->rowStart_.push_back(uint32_t(m->runs_.size()));
      ScanRow(rowAt(r), columns(r), [&](int32_t end, uint32_t v) { m->runs_.push_back({end, v}); });
    }
    m->rowStart_.push_back(uint32_t(m->runs_.size()));
    return m;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace plyframe
