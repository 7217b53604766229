// Renaming layer images so that their numbers have equal width.
#pragma once

#include <cstdint>
#include <string>

namespace plyframe {

// Renames dir/n.png to dir/<n padded with zeros>.png for n = 1 .. the highest
// layer, where the width is the number of decimal digits of the highest layer.
// The highest layer is the larger of layerCount and the highest-numbered
// image present, so an image beyond the counted layers is padded as well.
// Missing sources and failed renames are skipped.
void ZeroPadLayerNames(const std::string& dir, int32_t layerCount);

}  // namespace plyframe
