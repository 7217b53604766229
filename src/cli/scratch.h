// The job's scratch directory: where layer images are written before they
// are packed.  The default, "frames" in the working directory, is plyframe's
// own and is emptied at every start.  One given with --scratch is taken only
// while it holds nothing but layer images (plyframe never deletes what it did
// not write), and is locked by a lock file of its own next to it, so that
// jobs with different scratch directories in one working directory run side
// by side.
#pragma once

#include <string>

namespace plyframe::cli {

// False, with the reason in *err, when dir exists and holds anything but
// layer images ("n.png", zero-padded "00n.png") and their ".tmp" files, or is
// no directory.
bool ScratchHoldsOnlyLayers(const std::string& dir, std::string* err);

// An exclusive lock on scratch directory dir through the lock file
// "." + its name + ".lock" in its parent directory (created when missing,
// never removed).  Released with the object.
class ScratchLock {
 public:
  ScratchLock() = default;
  ~ScratchLock();
  ScratchLock(const ScratchLock&) = delete;
  ScratchLock& operator=(const ScratchLock&) = delete;
  enum class Result { Locked, Busy, Failed };
  Result TryAcquire(const std::string& dir, std::string* err);

 private:
  int fd_ = -1;
};

}  // namespace plyframe::cli
