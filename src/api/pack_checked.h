// Packing from the library with the command line's rules: nothing is
// replaced when the folder cannot be listed, and an archive inside the folder
// it packs (or where no file can be made) is refused before anything is
// written.
#pragma once

#include <cstdint>
#include <string>

namespace plyframe {

enum class PackOutcome {
  Packed,
  SourceUnlisted,  // the folder cannot be listed: the archive is left as it was
  ArchiveRefused,  // the archive's place: inside the folder, a directory, no such folder
  Failed,          // writing failed: the archive holds the entries before the failure, or does not exist
};

// PackLayers with its outcome; *err says why when it is not Packed.  Once
// the checks have passed, zeroPadLayers >= 0 first renames the images as
// ZeroPadLayers does (a refused pack renames nothing).
PackOutcome PackLayersChecked(const std::string& dir, const std::string& archive, std::string* err,
                              int32_t zeroPadLayers = -1);

}  // namespace plyframe
