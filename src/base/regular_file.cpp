/*
 * Opens a path read-only and judges the file type on the open descriptor, so the file tested is
 * the one returned.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plyframe {

int OpenRegularFile(const std::string& path, std::string* err) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (err) *err = "open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (err) *err = "open " + path + ": " + std::strerror(e);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory gets the system's EISDIR text, other types the fixed words.
    if (err) *err = "open " + path + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "is not a regular file");
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace plyframe
