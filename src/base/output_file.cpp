#include "base/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fd_io.h"

namespace plyframe {

namespace {

constexpr size_t kHashDigits = 16, kRandomChars = 6;

// The directory part of path ("." when there is none) and its last element.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  *dir = slash == std::string::npos ? std::string(1, '.') : path.substr(0, std::max<size_t>(slash, 1));
  *name = path.substr(nameStart);
}

// The fixed part of the temporary names: prefix and the hash (64-bit FNV-1a,
// stable across runs and builds) of the final file name.
std::string TempStem(std::string_view kind, const std::string& name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char hex[kHashDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  std::string stem = ".";
  stem.append(kind);
  stem += '-';
  stem.append(hex);
  stem += '-';
  return stem;
}

}  // namespace

int CreateOutputTemp(const std::string& target, std::string_view kind, std::string* tmpPath) {
  std::string dir, name;
  SplitPath(target, &dir, &name);
  std::string path = (dir == "." ? std::string() : dir == "/" ? dir : dir + "/") + TempStem(kind, name) +
                     std::string(kRandomChars, 'X');
  // mkostemp creates with O_EXCL: an existing name or link is never opened.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // A new file: nobody else can hold its lock yet.
  ::flock(fd, LOCK_EX | LOCK_NB);
  *tmpPath = std::move(path);
  return fd;
}

void RemoveStaleOutputTemps(const std::string& target, std::string_view kind) {
  std::string dir, name;
  SplitPath(target, &dir, &name);
  const std::string stem = TempStem(kind, name);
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

bool CommitOutputTemp(int fd, const std::string& tmp, const std::string& target, std::string* err) {
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    *err = "cannot rename " + tmp + " to " + target + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string* err) {
  // What a run killed while writing this file left behind.
  RemoveStaleOutputTemps(path, "out");
  std::string tmp;
  const int fd = CreateOutputTemp(path, "out", &tmp);
  if (fd < 0) {
    *err = "cannot create a temporary file for " + path + ": " + std::strerror(errno);
    return false;
  }
  int error = 0;
  if (!WriteAll(fd, text.data(), text.size(), &error)) {
    *err = "cannot write " + tmp + ": " + std::strerror(error);
    ::unlink(tmp.c_str());
    ::close(fd);
    return false;
  }
  return CommitOutputTemp(fd, tmp, path, err);
}

}  // namespace plyframe
