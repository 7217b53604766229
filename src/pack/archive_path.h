// Where the archive goes: the checks made before any layer is rendered, and
// the temporary file the archive is written under until it is complete.
#pragma once

#include <string>

namespace plyframe {

// Checks the archive named by output (as given, before normalisation) and
// sets *zipPath to its normalised name.  False, with the reason in *err, when
//  - output names a directory: it is empty, ends in "/", its last element is
//    "." or "..", or the normalised name is an existing directory;
//  - the archive's directory does not exist, is no directory, or no file can
//    be created in it (a temporary file is made there and removed again);
//  - the archive would lie inside the scratch directory (which must exist;
//    symbolic links are followed), which is removed after packing.
bool CheckArchivePath(const std::string& output, const std::string& scratch, std::string* zipPath,
                      std::string* err);

// Creates a new temporary file for the archive zipPath in the same directory,
// with a short name whatever the length of the archive's own:
// "." + "zip-" + 16 hex digits of a hash of the archive's file name + "-" + 6
// random characters.  The file is locked (flock) while fd is open, so that
// another run never takes it for stale.  Returns the descriptor (read-write,
// close-on-exec) with the name in *tmpPath, or -1 with errno set.
int CreateArchiveTemp(const std::string& zipPath, std::string* tmpPath);

// Removes the temporary files of zipPath that no process holds any more:
// those of a run that was killed outright (SIGKILL, power loss) while
// packing.  Only regular files whose names have exactly the form above, with
// this archive's hash, are touched.
void RemoveStaleArchiveTemps(const std::string& zipPath);

}  // namespace plyframe
