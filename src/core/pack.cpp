/*
 * Thin wrappers that pass packing, layer renaming and archive naming on to the cli helpers.
 */
#include "plyframe/pack.h"

#include "cli/archive.h"
#include "cli/zero_padding.h"

namespace plyframe {

bool PackLayers(const std::string& dir, const std::string& archive, std::string* err) {
  std::string local;
  // PackDirectory gets a string to write to even when the caller passes no err.
  return cli::PackDirectory(dir, archive, err ? err : &local);
}

void ZeroPadLayers(const std::string& dir, int32_t layerCount) {
  cli::ZeroPadLayerNames(dir, layerCount);
}

std::string ArchiveName(const std::string& output) { return cli::NormaliseArchiveName(output); }

}  // namespace plyframe
