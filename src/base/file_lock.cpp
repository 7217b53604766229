/*
 * Takes a flock lock through a descriptor it opens itself, which passes to the caller only on
 * Locked; the other outcomes leave nothing open.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plyframe {

LockTry TryLockPath(const std::string& path, int flags, int* fd, std::string* err) {
  const int f = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (f < 0) {
    if (err) *err = "open " + path + ": " + std::strerror(errno);
    return LockTry::Failed;
  }
  int rc;
  do rc = ::flock(f, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    *fd = f;
    return LockTry::Locked;
  }
  // Saved first, as close() may overwrite errno, which still decides between Busy and Failed.
  const int e = errno;
  ::close(f);
  if (e == EWOULDBLOCK) return LockTry::Busy;
  if (err) *err = "lock " + path + ": " + std::strerror(e);
  return LockTry::Failed;
}

}  // namespace plyframe
