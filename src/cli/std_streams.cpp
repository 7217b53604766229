#include "cli/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plyframe::cli {

void EnsureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so open() returns fd itself.
    int got = ::open("/dev/null", O_RDWR);
    // Without /dev/null (a bare chroot) the number is still taken, by the
    // root directory: writes to it fail, and no file of ours can get it.
    if (got < 0) got = ::open("/", O_RDONLY | O_DIRECTORY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace plyframe::cli
