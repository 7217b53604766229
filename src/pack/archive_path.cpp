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

#include "pack/archive.h"

namespace plyframe {

namespace {

constexpr const char* kTempPrefix = ".zip-";
constexpr size_t kHashDigits = 16, kRandomChars = 6;

// The directory part of path ("." when there is none) and its last element.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  *dir = slash == std::string::npos ? std::string(1, '.') : path.substr(0, std::max<size_t>(slash, 1));
  *name = path.substr(nameStart);
}

// The fixed part of the temporary names of an archive: prefix and the hash
// (64-bit FNV-1a, stable across runs and builds) of its file name.
std::string TempStem(const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char hex[kHashDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(kTempPrefix) + hex + "-";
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
  if (NamesDirectory(output)) {
    *err = output.empty() ? std::string("archive name is empty")
                          : "archive name " + output + " names a directory, not a file";
    return false;
  }
  *zipPath = NormaliseArchiveName(output);
  const std::string& zip = *zipPath;
  struct stat st;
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
  if (!realScratch.empty() && (realDir == realScratch || realDir.starts_with(realScratch + "/"))) {
    *err = "archive " + zip + " lies inside the scratch directory " + scratch +
           ", which is removed after packing";
    return false;
  }
  std::string probe;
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
  std::string dir, name;
  SplitPath(zipPath, &dir, &name);
  std::string path = (dir == "." ? std::string() : dir == "/" ? dir : dir + "/") + TempStem(name) +
                     std::string(kRandomChars, 'X');
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // A new file: nobody else can hold its lock yet.
  ::flock(fd, LOCK_EX | LOCK_NB);
  *tmpPath = std::move(path);
  return fd;
}

void RemoveStaleArchiveTemps(const std::string& zipPath) {
  std::string dir, name;
  SplitPath(zipPath, &dir, &name);
  const std::string stem = TempStem(name);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n.size() != stem.size() + kRandomChars || n.compare(0, stem.size(), stem) != 0) continue;
    bool random = true;
    for (size_t i = stem.size(); i < n.size(); ++i)
      random = random && ((n[i] >= 'a' && n[i] <= 'z') || (n[i] >= 'A' && n[i] <= 'Z') ||
                          (n[i] >= '0' && n[i] <= '9'));
    if (!random) continue;
    const int fd = ::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    // Only a regular file whose lock nobody holds, still under that name.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(dfd, n.c_str(), 0);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace plyframe
