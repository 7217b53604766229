// How much memory a single table may take before reading fills it.
//
// A count read from a file (a mesh's triangle count) can promise far more
// than the machine holds; allocating first would end the process with an
// allocation failure, or have the kernel kill it.  Such a table is refused
// up front instead.
#pragma once

#include <cstdint>

namespace plyframe {

// The smaller of the machine's physical memory and the address-space limit
// (RLIMIT_AS, soft) in bytes; UINT64_MAX when neither is known.
uint64_t MemoryLimit();

// True when bytes does not exceed MemoryLimit().
bool FitsInMemory(uint64_t bytes);

}  // namespace plyframe
