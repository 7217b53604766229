#include "cli/job_stop.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "plyframe/out_of_space.h"

namespace plyframe::cli {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<JobStop*> active{nullptr};

// The stop signals the starter did not ignore (SIGINT of a background job
// stays ignored), plus the watcher's private wake-up.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  sigaddset(&set, SIGRTMIN);
  return set;
}

}  // namespace

JobStop::JobStop() {
  // The signals are blocked in this thread and so in every thread started
  // from it later (render workers, packing threads); the watcher takes them
  // synchronously with sigwaitinfo, so no handler ever runs.
  watched_ = WatchedSignals();
  ::pthread_sigmask(SIG_BLOCK, &watched_, &savedMask_);
  active.store(this);
  SetOutOfSpaceHandler(&JobStop::onOutOfSpace);
  watcher_ = std::thread([this] { watch(); });
}

JobStop::~JobStop() {
  SetOutOfSpaceHandler(nullptr);
  active.store(nullptr);
  quit_.store(true);
  ::pthread_kill(watcher_.native_handle(), SIGRTMIN);
  watcher_.join();
  ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

bool JobStop::onOutOfSpace(const std::string& file, int error) {
  JobStop* self = active.load();
  if (self == nullptr) return false;
  {
    std::lock_guard lk(self->mu_);
    if (!self->hasFault_) {
      self->hasFault_ = true;
      self->faultFile_ = file;
      self->faultError_ = error;
    }
  }
  self->requested_.store(true);
  ::pthread_kill(self->watcher_.native_handle(), SIGRTMIN);
  return true;
}

bool JobStop::OutOfSpace(std::string* file, int* error) {
  std::lock_guard lk(mu_);
  if (!hasFault_) return false;
  *file = faultFile_;
  *error = faultError_;
  return true;
}

void JobStop::watch() {
  while (!quit_.load()) {
    siginfo_t info;
    const int sig = ::sigwaitinfo(&watched_, &info);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      int none = 0;
      signal_.compare_exchange_strong(none, sig);
      requested_.store(true);
    }
    if (requested_.load() && !quit_.load()) stopConverter();
  }
}

void JobStop::stopConverter() {
  std::unique_lock lk(mu_);
  while (rec_ != nullptr) {
    Converter* rec = rec_;
    inKill_ = true;
    lk.unlock();
    rec->Kill();
    lk.lock();
    inKill_ = false;
    cv_.notify_all();
    cv_.wait_for(lk, std::chrono::milliseconds(50), [&] { return rec_ == nullptr; });
  }
}

void JobStop::Attach(Converter* rec) {
  std::lock_guard lk(mu_);
  rec_ = rec;
}

void JobStop::Detach() {
  std::unique_lock lk(mu_);
  rec_ = nullptr;
  cv_.notify_all();
  cv_.wait(lk, [&] { return !inKill_; });
}

void JobStop::Reraise(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the default action did not end the process
}

}  // namespace plyframe::cli
