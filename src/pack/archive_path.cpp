/*
 * Vets an archive name before packing and manages the temporary files the archive is written
 * under. The check runs from the name as text, through the file system's view of it, to a trial
 * creation in the target directory, stopping at the first failure with a message. Creating and
 * removing temporaries both go to the shared output-file helpers with one kind tag, so the
 * clean-up looks for the same kind of file that creation makes.
 */
#include "pack/archive_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/output_file.h"
#include "pack/archive.h"

namespace plyframe {

namespace {

constexpr const char* kTempKind = "zip";

// The directory part of path ("." when there is none) and its last element.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  // The length is at least 1 so that a file in the root keeps its directory: "/a.zip" has its
  // slash at 0 and gives "/", not an empty string.
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  *dir = slash == std::string::npos ? std::string(1, '.') : path.substr(0, std::max<size_t>(slash, 1));
  *name = path.substr(nameStart);
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool NamesDirectory(const std::string& output) {
  if (output.empty() || output.back() == '/') return true;
  const size_t slash = output.find_last_of('/');
  const std::string last = slash == std::string::npos ? output : output.substr(slash + 1);
  return last == "." || last == "..";
}

}  // namespace

bool CheckArchivePath(const std::string& output, const std::string& scratch, std::string* zipPath,
                      std::string* err) {
  // Tested before normalising, which would hide the case: "out/" would become "out/.zip", a
  // plausible file name.
  if (NamesDirectory(output)) {
    *err = output.empty() ? std::string("archive name is empty")
                          : "archive name " + output + " names a directory, not a file";
    return false;
  }
  *zipPath = NormaliseArchiveName(output);
  const std::string& zip = *zipPath;
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is not followed here, even one to a
  // directory. ENOENT is the usual case of a new archive.
  if (::lstat(zip.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *err = "archive " + zip + " names a directory, not a file";
      return false;
    }
  } else if (errno != ENOENT) {
    // A name too long for the file system, a directory on the way that
    // cannot be searched: the archive could never get its name.
    *err = "create " + zip + ": " + std::strerror(errno);
    return false;
  }
  std::string dir, name;
  SplitPath(zip, &dir, &name);
  const int dirError = ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (dirError != 0) {
    *err = "create " + zip + ": " + std::strerror(dirError);
    return false;
  }
  const std::string realDir = RealPath(dir), realScratch = RealPath(scratch);
  if (realDir.empty()) {
    *err = "create " + zip + ": " + std::strerror(errno);
    return false;
  }
  // The added "/" limits the prefix match to whole path elements: with scratch "/tmp/a",
  // "/tmp/a/b" is refused but "/tmp/ab" is not.
  if (!realScratch.empty() && (realDir == realScratch || realDir.starts_with(realScratch + "/"))) {
    *err = "archive " + zip + " lies inside the scratch directory " + scratch +
           ", which is removed after packing";
    return false;
  }
  std::string probe;
  // Really creating a file also catches what stat cannot show, such as a read-only file system.
  const int fd = CreateArchiveTemp(zip, &probe);
  if (fd < 0) {
    *err = "create " + zip + ": " + std::strerror(errno);
    return false;
  }
  ::unlink(probe.c_str());
  ::close(fd);
  return true;
}

int CreateArchiveTemp(const std::string& zipPath, std::string* tmpPath) {
  return CreateOutputTemp(zipPath, kTempKind, tmpPath);
}

void RemoveStaleArchiveTemps(const std::string& zipPath) { RemoveStaleOutputTemps(zipPath, kTempKind); }

}  // namespace plyframe
