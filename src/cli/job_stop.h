// Stop requests of the conversion job: SIGTERM, SIGINT, SIGHUP (the terminal
// went away) and a layer image that cannot be written for lack of space.
//
// A stop works like a host's Kill: the converter schedules no more layers and
// waits for the renders in flight, packing ends before its next entry and
// drops its temporary archive, and the job removes the scratch directory.
// After a signal the job logs "stopped by signal N" and ends through that
// signal with its default action, so that whoever started it (a shell, a
// service manager) sees the interruption.
//
// SIGTERM, SIGINT and SIGHUP are blocked in every thread of the job and taken by a
// watcher thread with sigwaitinfo (no signal handler runs at all); the
// watcher asks the converter to stop.  The job's own thread does the
// clean-up.
#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "plyframe/converter.h"

namespace plyframe::cli {

class JobStop {
 public:
  // Takes over SIGTERM, SIGINT and SIGHUP (blocked in this thread and every thread
  // started from it later) and installs the renderer's out-of-space handler.
  // One object per process at a time, made before any other thread.
  JobStop();
  // Ends the watcher and restores both.
  ~JobStop();
  JobStop(const JobStop&) = delete;
  JobStop& operator=(const JobStop&) = delete;

  // While a converter is attached, a stop request Kills it -- again every
  // 50 ms until it is detached, so that a request made just before its
  // SliceRender starts is not lost when the start clears the flag.  Attach
  // before checking Requested() and calling SliceRender; Detach after it
  // returns, before the converter is destroyed.
  void Attach(Converter* rec);
  void Detach();

  // Whether a stop has been requested (by a signal or lack of space).
  bool Requested() const { return requested_.load(); }
  const std::atomic<bool>& RequestedFlag() const { return requested_; }
  // The first signal received, 0 if none.
  int Signal() const { return signal_.load(); }
  // The first layer image that could not be written for lack of space, and
  // the error; false if there was none.
  bool OutOfSpace(std::string* file, int* error);

  // Ends the process through sig with its default action.
  [[noreturn]] static void Reraise(int sig);

 private:
  static bool onOutOfSpace(const std::string& file, int error);
  void watch();
  void stopConverter();

  sigset_t watched_;    // taken by the watcher
  sigset_t savedMask_;  // of the constructing thread
  std::atomic<bool> quit_{false};
  std::thread watcher_;
  std::atomic<bool> requested_{false};
  std::atomic<int> signal_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  Converter* rec_ = nullptr;  // under mu_
  bool inKill_ = false;       // under mu_: the watcher is inside rec_->Kill()
  bool hasFault_ = false;     // under mu_
  std::string faultFile_;     // under mu_
  int faultError_ = 0;        // under mu_
};

}  // namespace plyframe::cli
