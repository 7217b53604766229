/*
 * Reduces physical memory and the soft address-space limit to one ceiling for a table's size.
 */
#include "base/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace plyframe {

uint64_t MemoryLimit() {
  // Starts at the maximum so that a figure the system does not give drops out of the minimum.
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limit = uint64_t(pages) * uint64_t(pageSize);
  rlimit rl{};
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    limit = std::min<uint64_t>(limit, rl.rlim_cur);
  return limit;
}

bool FitsInMemory(uint64_t bytes) { return bytes <= MemoryLimit(); }

}  // namespace plyframe
