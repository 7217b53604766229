#include "plyframe/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "plyframe/log.h"

namespace plyframe {

namespace {
// The directory that contains path: everything before its last element.
std::string ContainingDirectory(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

OutputLock::Result OutputLock::TryAcquire(const std::string& outputPath, std::string* err) {
  if (fd_ >= 0) return Result::Locked;
  const std::string dir = ContainingDirectory(outputPath);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = "open " + dir + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd_ = fd;
    return Result::Locked;
  }
  const int e = errno;
  ::close(fd);
  if (e == EWOULDBLOCK) return Result::Busy;
  if (err) *err = "lock " + dir + ": " + std::strerror(e);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
    }
  }
}

void OutputLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor drops the lock
  fd_ = -1;
}

}  // namespace plyframe
