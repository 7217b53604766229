#include "plyframe/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/file_lock.h"
#include "plyframe/log.h"

namespace plyframe {

namespace {
// The directory that contains path: everything before its last element.
std::string ContainingDirectory(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "scratch/job" gives "scratch", "job" gives "." and "/job" gives "/".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

OutputLock::Result OutputLock::TryAcquire(const std::string& outputPath, std::string* err) {
  // While fd_ is open outputPath is not looked at, so Release must come before another directory
  // can be locked.
  if (fd_ >= 0) return Result::Locked;
  switch (TryLockPath(ContainingDirectory(outputPath), O_RDONLY | O_DIRECTORY, &fd_, err)) {
    case LockTry::Locked: return Result::Locked;
    case LockTry::Busy: return Result::Busy;
    case LockTry::Failed: break;
  }
  return Result::Failed;
}

bool OutputLock::Acquire(const std::string& outputPath, const std::function<bool()>& stop,
                         std::string_view module) {
  bool warned = false;
  for (;;) {
    if (stop && stop()) return false;
    std::string err;
    switch (TryAcquire(outputPath, &err)) {
      case Result::Locked:
        return true;
      case Result::Failed:
        Log.Add(module, kLogWarning, "Cannot lock the scratch directory's parent, converting without it:", err);
        return true;
      case Result::Busy:
        if (!warned) Log.Add(module, kLogWarning, "Another conversion is running in this directory; waiting for it");
        warned = true;
        // A look costs one system call: a conversion that waits starts at
        // most 10 ms after the one before it has finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
    }
  }
}

void OutputLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
  fd_ = -1;
}

}  // namespace plyframe
