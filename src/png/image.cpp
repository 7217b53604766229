#include "png/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plyframe {

void RGBAImage::FillWords(uint32_t* p, size_t n, uint32_t v) {
#if defined(__SSE2__)
  // Head up to 16-byte alignment, then aligned 64-byte blocks: the fill of a
  // solid run is a plain memory stream.
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 15) != 0) {
    *p++ = v;
    --n;
  }
  const __m128i x = _mm_set1_epi32(static_cast<int>(v));
  for (; n >= 16; n -= 16, p += 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 12), x);
  }
  for (; n >= 4; n -= 4, p += 4) _mm_store_si128(reinterpret_cast<__m128i*>(p), x);
#endif
  for (; n > 0; --n) *p++ = v;
}

}  // namespace plyframe
