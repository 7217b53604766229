// The job's files besides the archive: where the report and the preview may
// go, and inputs that the scratch directory would swallow.  Checked before
// the scratch directory is touched and before anything is rendered.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plyframe::cli {

// Checks an output named by an option (what: "report", "preview").  False,
// with one line in *err, when path
//  - names a directory (ends in "/", its last element is "." or "..", or it
//    is an existing directory);
//  - names an existing file that is not a regular file (a device, a FIFO, a
//    socket; a symbolic link is fine: it is replaced, never followed);
//  - lies in a directory that does not exist or is no directory;
//  - lies inside the scratch directory, which is removed after packing;
//  - is the same file as one of others (the input, the archive, another
//    output; existing or not, compared by their directory's real path and
//    their name, and by identity when both exist).
bool CheckOutputPath(const std::string& what, const std::string& path, const std::string& scratch,
                     const std::vector<std::pair<std::string, std::string>>& others, std::string* err);

// False, with the reason in *err, when the input file lies inside the
// scratch directory (which is emptied before the input is read).
bool CheckInputOutsideScratch(const std::string& input, const std::string& scratch, std::string* err);

}  // namespace plyframe::cli
