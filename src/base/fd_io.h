// Whole-buffer reads and writes on a file descriptor, retried when a signal
// interrupts them.
#pragma once

#include <cstddef>

namespace plyframe {

// Writes p[0..n) to fd.  False with the errno value in *error (EIO when the
// system wrote nothing without saying why) when a write fails.
bool WriteAll(int fd, const void* p, size_t n, int* error);

// Reads exactly n bytes from fd into p.  False when a read fails (*error =
// its errno value) or the file ends first (*error = 0).
bool ReadAll(int fd, void* p, size_t n, int* error);

}  // namespace plyframe
