/*
 * Checks that the paths of a job cannot collide, using the file system as it stands before any
 * output is made. A path is reduced to its directory's real path plus its bare last element, so a
 * file that does not exist yet can still be located and compared. The checks keep no state and
 * change nothing on disk. The first rule broken fills *err and returns false; on success *err is
 * left alone.
 */
#include "cli/output_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace plyframe::cli {

namespace {

// Empty when the path cannot be resolved, for instance because it does not exist. Inside and
// SameFile take an empty result as no match.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The directory part of path ("." when there is none) and its last element.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  // "a/b.json" gives "a" and "b.json", "/b" gives "/" and "b". "a/" gives "a" and an empty name,
  // which is how CheckOutputPath notices a trailing slash.
  const size_t slash = path.find_last_of('/');
  *dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its directory resolved ("" when the directory cannot be).
std::string Canonical(const std::string& path) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  const std::string real = RealPath(dir);
  return real.empty() ? std::string() : (real == "/" ? real : real + "/") + name;
}

bool Inside(const std::string& realPath, const std::string& realDir) {
  // The added slash keeps "/w/frames2/x" from counting as inside "/w/frames".
  return !realDir.empty() && (realPath == realDir || realPath.starts_with(realDir + "/"));
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::string ca = Canonical(a), cb = Canonical(b);
  // Equal names settle it even when neither file exists; device and inode then catch hard links
  // and symbolic links that go by another name.
  if (!ca.empty() && ca == cb) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool CheckOutputPath(const std::string& what, const std::string& path, const std::string& scratch,
                     const std::vector<std::pair<std::string, std::string>>& others, std::string* err) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  struct stat st;
  // lstat judges a link itself, so a link to a directory or to nothing passes both type checks
  // below.
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (path.empty() || name.empty() || name == "." || name == ".." || (exists && S_ISDIR(st.st_mode))) {
    *err = what + " " + path + " names a directory, not a file";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    *err = what + " " + path + " is not a regular file";
    return false;
  }
  struct stat ds;
  // errno is read only after a failed stat. A parent that exists but is no directory gets ENOTDIR
  // by hand, so both cases share one message.
  const int dirError = ::stat(dir.c_str(), &ds) != 0 ? errno : S_ISDIR(ds.st_mode) ? 0 : ENOTDIR;
  if (dirError != 0) {
    *err = "create " + path + ": " + std::strerror(dirError);
    return false;
  }
  if (Inside(Canonical(path), RealPath(scratch))) {
    *err = what + " " + path + " lies inside the scratch directory " + scratch + ", which is removed after packing";
    return false;
  }
  for (const auto& [otherWhat, other] : others) {
    // An empty entry stands for a file the job does not have and is skipped.
    if (!other.empty() && SameFile(path, other)) {
      *err = what + " " + path + " is the same file as the " + otherWhat;
      return false;
    }
  }
  return true;
}

bool CheckInputOutsideScratch(const std::string& input, const std::string& scratch, std::string* err) {
  // The name itself (a link there goes too) or the file it leads to.
  const std::string realScratch = RealPath(scratch);
  // With scratch "frames", the first test catches the link frames/in.stl leading elsewhere, the
  // second a link in.stl that leads into frames.
  if (!Inside(Canonical(input), realScratch) && !Inside(RealPath(input), realScratch)) return true;
  *err = "input " + input + " lies inside the scratch directory " + scratch +
         ", which is emptied before the input is read; move it elsewhere";
  return false;
}

}  // namespace plyframe::cli
