// Opening an input file without blocking on it.
//
// A FIFO, a terminal or a device named as an input (or as the mask) would
// block open() or hand out endless data.  OpenRegularFile opens with
// O_NONBLOCK, so that open() itself never waits, checks with fstat that the
// descriptor is a regular file (a symlink to one is followed), and then
// switches the descriptor back to blocking reads.
#pragma once

#include <string>

namespace plyframe {

// A read-only descriptor (close-on-exec) for path, or -1 with *err set to
// "open PATH: REASON" ("is not a regular file" for FIFOs, devices, sockets
// and directories).
int OpenRegularFile(const std::string& path, std::string* err);

}  // namespace plyframe
