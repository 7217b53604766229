#include "raster/mask.h"

#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/regular_file.h"
#include "plyframe/log.h"

namespace plyframe {

std::pair<std::vector<uint8_t>, int32_t> LoadMask() { return LoadMaskFile(kMaskPath); }

std::pair<std::vector<uint8_t>, int32_t> LoadMaskFile(const std::string& path) {
  MaskReport report;
  return LoadMaskFile(path, &report);
}

namespace {
const char* ColourTypeName(uint8_t t) {
  switch (t) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return "grey without alpha";
    case SPNG_COLOR_TYPE_INDEXED: return "palette";
    default: return "of an unknown colour type";
  }
}
}  // namespace

std::pair<std::vector<uint8_t>, int32_t> LoadMaskFile(const std::string& path, MaskReport* report) {
  *report = MaskReport{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) report->why = std::string("its status cannot be read: ") + std::strerror(errno);
    return {};
  }
  // Opened without blocking: a FIFO or a device is refused, never waited on.
  const int fd = OpenRegularFile(path, &report->why);
  if (fd < 0) return {};
  std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(fd, "rb"), &std::fclose);
  if (!f) {
    ::close(fd);
    report->why = "it cannot be read";
    return {};
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) {
    report->why = "out of memory";
    return {};
  }
  // Bound what ancillary chunks may cost; pixel memory is bounded below.
  spng_set_chunk_limits(ctx.get(), 1u << 20, 1u << 24);
  if (spng_set_png_file(ctx.get(), f.get()) != 0) {
    report->why = "it cannot be read";
    return {};
  }
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) {
    report->why = std::string("it is not a PNG image: ") + spng_strerror(e);
    return {};
  }
  report->width = ihdr.width;
  report->height = ihdr.height;
  if (ihdr.bit_depth != 8) {
    report->why = "it has " + std::to_string(ihdr.bit_depth) + " bits per sample, only 8 are used";
    return {};
  }
  if (ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR &&
      ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA &&
      ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) {
    report->why = std::string("it is ") + ColourTypeName(ihdr.color_type) +
                  ", only truecolour and grey with alpha are used";
    return {};
  }
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 || size == 0 ||
      size > size_t(kMaxMaskBytes)) {
    report->why = "its " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
                  " pixels are more than a mask may have";
    return {};
  }
  std::vector<uint8_t> pix;
  try {
    pix.resize(size);
  } catch (const std::bad_alloc&) {
    report->why = "out of memory";
    return {};
  }
  // Without SPNG_DECODE_TRNS a truecolour image decodes with alpha 255.
  if (int e = spng_decode_image(ctx.get(), pix.data(), size, SPNG_FMT_RGBA8, 0); e != 0) {
    report->why = std::string("it cannot be decoded: ") + spng_strerror(e);
    return {};
  }
  const int32_t len = static_cast<int32_t>(size);
  return {std::move(pix), len};
}

std::pair<std::vector<uint8_t>, int32_t> LoadMask(std::string_view module, int32_t width,
                                                   int32_t height) {
  MaskReport report;
  auto mask = LoadMaskFile(kMaskPath, &report);
  if (mask.second > 0) {
    if (int64_t(report.width) == width && int64_t(report.height) == height) {
      Log.Add(module, kLogNotice, "Mask", kMaskPath, "in use:", report.width, "x", report.height, "pixels");
    } else {
      Log.Add(module, kLogWarning, "Mask", kMaskPath, "of", report.width, "x", report.height,
              "pixels does not match the frame of", width, "x", height,
              "pixels: it is applied byte by byte and shears");
    }
  } else if (!report.why.empty()) {
    Log.Add(module, kLogWarning, "Mask", kMaskPath, "is ignored:", report.why);
  }
  return mask;
}

void MaskOffset(int32_t maskLen, std::span<uint8_t> pix, std::span<const uint8_t> mask) {
  if (maskLen <= 0) return;
  const size_t bytes = std::min({size_t(maskLen), pix.size(), mask.size()});
  const size_t n = bytes / 4;
  uint8_t* p = pix.data();
  const uint8_t* m = mask.data();
  size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time in 16-bit lanes; floor(v / 255) of a product of two
  // bytes is exactly (v + 1 + (v >> 8)) >> 8.  Alpha bytes are kept.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xff000000u));
  auto scale = [&](__m128i a, __m128i b) {
    const __m128i v = _mm_mullo_epi16(a, b);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4));
    const __m128i mk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i * 4));
    const __m128i lo = scale(_mm_unpacklo_epi8(px, zero), _mm_unpacklo_epi8(mk, zero));
    const __m128i hi = scale(_mm_unpackhi_epi8(px, zero), _mm_unpackhi_epi8(mk, zero));
    const __m128i out = _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)),
                                     _mm_and_si128(alpha, px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), out);
  }
#endif
  for (; i < n; ++i) {
    uint8_t* q = p + i * 4;
    const uint8_t* k = m + i * 4;
    q[0] = uint8_t(uint32_t(q[0]) * k[0] / 255u);
    q[1] = uint8_t(uint32_t(q[1]) * k[1] / 255u);
    q[2] = uint8_t(uint32_t(q[2]) * k[2] / 255u);
  }
}

void DimmingLevels(uint8_t maxDimming, uint8_t levels[256]) {
  const float t = static_cast<float>(maxDimming) / 255.0f;
  for (int v = 0; v < 256; ++v) levels[v] = static_cast<uint8_t>(static_cast<float>(v) * t);
}

int DimmingColorKey(uint8_t r, uint8_t g, uint8_t b) {
  if (g > r && g > b) return 1;
  if (b > r && b > g) return 2;
  return 0;
}

uint8_t DimmingThreshold(uint8_t keyValue, uint8_t maxDimming) {
  // One below the midpoint between the full level and the dimmed level;
  // single precision as the byte values are, wrapping modulo 256.
  const float half = static_cast<float>(keyValue) * static_cast<float>(maxDimming) / 510.0f;
  return static_cast<uint8_t>(keyValue / 2 + static_cast<int32_t>(half) - 1);
}

bool wallCheck(int64_t count, int32_t wall, int32_t width, int colorKey, uint8_t maxColorDimming,
               std::span<const uint8_t> pix) {
  const int64_t size = static_cast<int64_t>(pix.size());
  for (int64_t i = -int64_t{wall}; i <= wall; ++i) {
    for (int64_t j = -int64_t{wall}; j <= wall; ++j) {
      const int64_t at = (j + int64_t{width} * i) * 4 + count + colorKey;
      if (at < 0 || at >= size) continue;
      if (pix[size_t(at)] < maxColorDimming) return true;
    }
  }
  return false;
}

namespace {

// a[q] |= a[q + shift] for every q with q + shift < n, in ascending order (so
// each read sees the value from before this pass).
void OrShifted(uint8_t* a, size_t n, size_t shift) {
  if (shift >= n) return;
  const size_t last = n - shift;
  size_t q = 0;
#if defined(__SSE2__)
  for (; q + 16 <= last; q += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + q));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + q + shift));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + q), _mm_or_si128(x, y));
  }
#endif
  for (; q < last; ++q) a[q] |= a[q + shift];
}

// Turns a into the OR over windows of length len starting at each position
// (window [q, q + len * step) in steps of step), by doubling: windows of 1, 2,
// 4 ... m positions, then m and len - m combined.  Windows running past the
// end keep partial values; callers only read windows inside the array.
void WindowOr(uint8_t* a, size_t n, size_t len, size_t step) {
  size_t m = 1;
  while (m * 2 <= len) {
    OrShifted(a, n, m * step);
    m *= 2;
  }
  if (len > m) OrShifted(a, n, (len - m) * step);
}

// Scales the red, green and blue bytes of count pixels at px by t, the
// result truncated: dim[v] holds trunc(v * t) in single precision, the SIMD
// path computes the same products.  phase -1 scales every pixel, 0 those at
// even offsets from px, 1 those at odd offsets.
void DimRun(uint8_t* px, int64_t count, int phase, float t, const uint8_t* dim) {
  int64_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128 dimmed = _mm_setr_ps(t, t, t, 1.0f), kept = _mm_set1_ps(1.0f);
  const __m128 fEven = phase == 1 ? kept : dimmed, fOdd = phase == 0 ? kept : dimmed;
  auto scale = [&](__m128i v16, __m128 fa, __m128 fb) {
    const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v16, zero)), fa));
    const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v16, zero)), fb));
    return _mm_packs_epi32(a, b);
  };
  for (; k + 4 <= count; k += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(px + k * 4);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i lo = scale(_mm_unpacklo_epi8(v, zero), fEven, fOdd);
    const __m128i hi = scale(_mm_unpackhi_epi8(v, zero), fEven, fOdd);
    _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
  }
#else
  (void)t;
#endif
  for (; k < count; ++k) {
    if (phase >= 0 && (k & 1) != phase) continue;
    uint8_t* p = px + k * 4;
    p[0] = dim[p[0]];
    p[1] = dim[p[1]];
    p[2] = dim[p[2]];
  }
}

}  // namespace

void Dimming(int32_t width, int32_t height, int32_t layerNumber, int32_t wall, uint32_t dimSkip,
             uint8_t dimmingType, uint8_t maxDimming, uint8_t r, uint8_t g, uint8_t b,
             std::span<uint8_t> pix) {
  if (dimmingType == 0 || layerNumber <= static_cast<int32_t>(dimSkip)) return;
  if (width <= 0 || height <= 0) return;
  const int64_t n = int64_t{width} * height;
  if (int64_t(pix.size() / 4) < n) return;
  const int64_t w = std::max(wall, 0);

  const int colorKey = DimmingColorKey(r, g, b);
  const uint8_t keyValue = colorKey == 0 ? r : colorKey == 1 ? g : b;
  const uint8_t threshold = DimmingThreshold(keyValue, maxDimming);

  const int64_t first = (w + 1) * (int64_t{width} + 1);
  const int64_t end = n - w * (int64_t{width} + 2) - 1;
  if (first >= end) return;

  const float t = static_cast<float>(maxDimming) / 255.0f;
  uint8_t dim[256];
  DimmingLevels(maxDimming, dim);

  // Checkerboard: in a row whose parity differs from the layer's the odd
  // pixel indices are dimmed, otherwise the even ones; so p + row + layer even.
  const bool checker = dimmingType == 1;
  const int32_t layerParity = layerNumber % 2;
  auto dimmedParity = [&](int64_t row) { return int32_t(row % 2) != layerParity ? 1 : 0; };
  uint8_t* const base = pix.data();

  if (w == 0) {
    for (int64_t row = first / width; row * width < end; ++row) {
      const int64_t lo = std::max(first, row * width), hi = std::min(end, (row + 1) * width);
      const int phase = checker ? int((lo & 1) != dimmedParity(row)) : -1;
      DimRun(base + lo * 4, hi - lo, phase, t, dim);
    }
    return;
  }

  // The wall test: near[q] = 1 for a pixel darker than the threshold in the
  // key channel (of the undimmed image); a window OR along the linear order,
  // then one across rows, leaves at q the answer for the window whose first
  // pixel is q, so pixel p reads near[p - wall - wall * width].
  // The flags are kept per thread for the next layer, like the frame: a
  // fresh buffer per layer would fault in one page per 4096 pixels.
  thread_local std::unique_ptr<uint8_t[]> nearBuffer;
  thread_local size_t nearCapacity = 0;
  if (nearCapacity < size_t(n)) {
    nearBuffer.reset();
    nearCapacity = 0;
    nearBuffer.reset(new (std::nothrow) uint8_t[size_t(n)]);
    if (!nearBuffer) {
      Log.Add("Render", kLogError, "Dimming skipped, out of memory for", width, "x", height, "pixels");
      return;
    }
    nearCapacity = size_t(n);
  }
  uint8_t* const near = nearBuffer.get();
  const uint8_t* key = base + colorKey;
  for (int64_t q = 0; q < n; ++q) near[q] = key[q * 4] < threshold;
  const size_t len = size_t(2 * w + 1);
  WindowOr(near, size_t(n), len, 1);
  WindowOr(near, size_t(n), len, size_t(width));
  const int64_t windowStart = w + w * int64_t{width};  // candidates have p >= this
  for (int64_t row = first / width; row * width < end; ++row) {
    const int64_t lo = std::max(first, row * width), hi = std::min(end, (row + 1) * width);
    const int64_t parity = checker ? dimmedParity(row) : -1;
    for (int64_t p = lo; p < hi; ++p) {
      if (near[p - windowStart] != 0 || (parity >= 0 && (p & 1) != parity)) continue;
      uint8_t* px = base + p * 4;
      px[0] = dim[px[0]];
      px[1] = dim[px[1]];
      px[2] = dim[px[2]];
    }
  }
}

}  // namespace plyframe
