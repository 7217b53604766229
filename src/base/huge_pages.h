// Transparent huge pages for large tables that are about to be filled.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace plyframe {

// Asks for huge pages over the whole 2 MiB pages inside a fresh, still
// untouched buffer: a large table then costs a few dozen page faults instead
// of one per 4 KiB, which dominates filling it on virtual machines.  A hint:
// errors are ignored.
inline void AdviseHugePages(const void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (bytes < 2 * kHuge) return;  // holds at least one whole huge page
  uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

}  // namespace plyframe
