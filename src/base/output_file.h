// Output files that receive their final name only once complete.
//
// An output (the archive, the report, the preview picture) is written under
// a temporary name in the folder of its final name and renamed over it when
// complete, so a reader never sees half of one and a run that dies leaves the
// old file as it was.  Temporary names are unique per run:
//   "." + kind + "-" + 16 hex digits of a hash of the final file name + "-" +
//   6 random characters
// and created exclusively (never through an existing name or link).  The
// file is locked (flock) for as long as its descriptor is open, so another
// run's clean-up never takes a live temporary for an abandoned one.
#pragma once

#include <string>
#include <string_view>

namespace plyframe {

// Creates a temporary file for target.  Returns its descriptor (read-write,
// close-on-exec, locked) with the name in *tmpPath, or -1 with errno set.
int CreateOutputTemp(const std::string& target, std::string_view kind, std::string* tmpPath);

// Removes the temporary files of target of this kind that no process holds
// any more (left by a run that was killed outright).  Only regular files
// whose names have exactly the form above are touched.
void RemoveStaleOutputTemps(const std::string& target, std::string_view kind);

// Renames tmp over target while fd, tmp's descriptor, still holds its lock
// (so that no clean-up can remove it in between), then closes fd.  False with
// the reason in *err when the rename fails; tmp is then removed.
bool CommitOutputTemp(int fd, const std::string& tmp, const std::string& target, std::string* err);

// Writes text to path through such a temporary (kind "out").  A symbolic link
// at path is replaced, never followed.  False with the reason in *err.
bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* err);

}  // namespace plyframe
