// Finishing a file written under a temporary name.
#pragma once

#include <string>

namespace plyframe {

// Renames tmp to path.  On failure tmp is removed and *err names both and
// the reason, so nothing is left under either name.
bool RenameIntoPlace(const std::string& tmp, const std::string& path, std::string* err);

}  // namespace plyframe
