/*
 * Loops over write() and read() until the whole count has moved, since either may transfer less
 * than asked; an interrupted call is repeated with nothing advanced.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plyframe {

bool WriteAll(int fd, const void* p, size_t n, int* error) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *error = w < 0 ? errno : EIO;
      return false;
    }
    // A short write, say 3000 of 4096 bytes, leaves 1096 for the next turn.
    b += w;
    n -= size_t(w);
  }
  return true;
}

bool ReadAll(int fd, void* p, size_t n, int* error) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t r = ::read(fd, b, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      *error = r < 0 ? errno : 0;
      return false;
    }
    b += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace plyframe
