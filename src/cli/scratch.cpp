/*
 * Decides whether a scratch directory may be used and reserves it for one job. The content check
 * lists the directory without changing it and stops at the first foreign entry. The lock lives in
 * a descriptor that the object keeps until it is destroyed. The two share no state and neither
 * calls the other.
 */
#include "cli/scratch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file_lock.h"
#include "base/layer_name.h"

namespace plyframe::cli {

namespace {

// A layer image name, zero-padded or not, with or without ".tmp".
bool LayerImageName(std::string name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) name.resize(name.size() - 4);
  // "0012.png.tmp" is tried as "12.png". The last character is kept even when it is a zero.
  size_t zeros = 0;
  while (zeros + 1 < name.size() && name[zeros] == '0') ++zeros;
  return LayerNumberOf(std::string_view(name).substr(zeros)) > 0;
}

}  // namespace

bool ScratchHoldsOnlyLayers(const std::string& dir, std::string* err) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return true;  // made afresh
  // lstat does not follow a link, so a symbolic link given by its bare name is refused even if it
  // leads to a directory.
  if (!S_ISDIR(st.st_mode)) {
    *err = "scratch directory " + dir + " is not a directory";
    return false;
  }
  std::error_code ec;
  // A failure to open or to advance ends the loop through ec, which is told apart from a normal
  // end below.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    // Type errors have their own code, so an entry that cannot be examined is refused by name
    // instead of passing for a listing error. A subdirectory called "1.png" is refused as well.
    if (!it->is_regular_file(typeEc) || !LayerImageName(name)) {
      *err = "scratch directory " + dir + " holds " + name +
             ", which plyframe did not write; give an empty or new directory";
      return false;
    }
  }
  if (ec) {
    *err = "list " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

ScratchLock::~ScratchLock() {
  if (fd_ >= 0) ::close(fd_);
}

ScratchLock::Result ScratchLock::TryAcquire(const std::string& dir, std::string* err) {
  // An object that already holds a lock answers Locked without looking at dir, so use one object
  // per directory.
  if (fd_ >= 0) return Result::Locked;
  // "out/frames//" leads to "out/.frames.lock". With the slashes left on, the name would be empty
  // and the lock file would land inside the directory it guards.
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string lockFile = (parent == "/" ? parent : parent + "/") + "." + name + ".lock";
  // O_NOFOLLOW makes the open fail on a symbolic link at this name, and O_NONBLOCK keeps it from
  // hanging on a FIFO.
  switch (TryLockPath(lockFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, &fd_, err)) {
    case LockTry::Locked: return Result::Locked;
    case LockTry::Busy: return Result::Busy;
    case LockTry::Failed: break;
  }
  return Result::Failed;
}

}  // namespace plyframe::cli
