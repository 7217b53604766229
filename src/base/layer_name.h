// Layer image names: layer n is "n.png", layers numbered from 1, in decimal
// without leading zeros (zero padding is the archive's renaming, not a layer
// name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plyframe {

// "12.png" for 12.
std::string LayerFileName(int64_t n);

// The layer number of a layer image name ("12.png" gives 12); 0 for any
// other name: leading zeros, no digits, more than 10 digits, other text.
int64_t LayerNumberOf(std::string_view name);

}  // namespace plyframe
