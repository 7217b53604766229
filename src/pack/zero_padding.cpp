#include "pack/zero_padding.h"

#include "base/layer_name.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace plyframe {

void ZeroPadLayerNames(const std::string& dir, int32_t layerCount) {
  // Only images that exist can be renamed, so walk the directory rather than
  // every number up to the count (which a broken input can make huge).
  std::vector<int64_t> present;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d))
      if (int64_t n = LayerNumberOf(de->d_name); n > 0) present.push_back(n);
    ::closedir(d);
  }
  int64_t highest = layerCount;
  for (int64_t n : present) highest = std::max(highest, n);
  if (highest < 1) return;
  const int width = static_cast<int>(std::to_string(highest).size());
  for (int64_t n : present) {
    char padded[32];
    std::snprintf(padded, sizeof padded, "%0*lld.png", width, static_cast<long long>(n));
    std::string from = dir + "/" + LayerFileName(n);
    std::string to = dir + "/" + padded;
    if (from != to) std::rename(from.c_str(), to.c_str());
  }
}

}  // namespace plyframe
