// The lit runs of a layer: per row, the column ranges whose pixels are lit.
// Islands and the preview read a layer in this form.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace plyframe {

// Per row, the sorted, disjoint column ranges [lo, hi) whose pixels are lit
// (any colour byte at least 1).
struct LitRuns {
  int32_t height = 0;
  std::vector<uint32_t> rowStart;  // runs of row r: [rowStart[r], rowStart[r + 1])
  std::vector<std::pair<int32_t, int32_t>> runs;
};

}  // namespace plyframe
