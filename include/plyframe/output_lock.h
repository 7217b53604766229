// One conversion at a time per scratch directory.
//
// A conversion empties its scratch directory (OutputPath) when it starts and
// the command-line job packs all of it at the end, so two conversions sharing
// one would mix their layers.  An OutputLock holds an exclusive advisory lock
// (flock) on the directory that contains OutputPath -- never on anything
// inside it -- for as long as it lives; the system drops the lock when the
// process ends, however it ends.  The command-line job takes it before it
// touches its scratch directory.  A host that runs conversions itself takes
// the same lock around SliceRender (the converters do not take it):
//
//   plyframe::OutputLock lock;
//   if (lock.Acquire(rec->OutputPath)) rec->SliceRender();
//
// Two locks on one directory exclude each other whether they are held by two
// processes or by two OutputLock objects of one process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plyframe {

class OutputLock {
 public:
  enum class Result {
    Locked,  // the lock is held
    Busy,    // another conversion holds it
    Failed,  // the directory cannot be opened or locked at all (reason given)
  };

  OutputLock() = default;
  ~OutputLock() { Release(); }
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // One attempt on the directory that holds outputPath ("frames" -> ".",
  // "jobs/a/frames" -> "jobs/a"), without waiting.  Failed sets *err.
  Result TryAcquire(const std::string& outputPath, std::string* err);

  // Takes the lock, waiting while another conversion holds it: logs the
  // Warning "Another conversion is running in this directory; waiting for it"
  // once under module, then looks again every 10 ms.  Returns false only when
  // stop (if given) returned true while waiting.  When the directory cannot be
  // locked at all (a file system without locks) it logs a Warning with the
  // reason and returns true without holding the lock.
  bool Acquire(const std::string& outputPath, const std::function<bool()>& stop = {},
               std::string_view module = "Job");

  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace plyframe
