// One try at an exclusive advisory lock (flock) on a file or directory.
#pragma once

#include <string>

namespace plyframe {

enum class LockTry { Locked, Busy, Failed };

// Opens path with flags (O_CLOEXEC is added; O_CREAT makes it 0644) and tries
// once, without waiting, to lock it exclusively.  Locked: *fd holds the
// descriptor, whose closing drops the lock.  Busy: another holder has it.
// Failed: *err says what could not be opened or locked.
LockTry TryLockPath(const std::string& path, int flags, int* fd, std::string* err);

}  // namespace plyframe
