#include "plyframe/pack.h"

#include "pack/archive.h"
#include "pack/zero_padding.h"

namespace plyframe {

bool PackLayers(const std::string& dir, const std::string& archive, std::string* err) {
  std::string local;
  return PackDirectory(dir, archive, err ? err : &local);
}

void ZeroPadLayers(const std::string& dir, int32_t layerCount) {
  ZeroPadLayerNames(dir, layerCount);
}

std::string ArchiveName(const std::string& output) { return NormaliseArchiveName(output); }

}  // namespace plyframe
