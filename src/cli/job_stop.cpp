#include "cli/job_stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "plyframe/out_of_space.h"

namespace plyframe::cli {

namespace {

// Bytes on the pipe besides signal numbers (which are below 65).
constexpr unsigned char kOutOfSpace = 254, kQuit = 255;
constexpr int kSignals[] = {SIGTERM, SIGINT};

// Write end of the pipe, for the signal handler.
std::atomic<int> wakeFd{-1};
std::atomic<JobStop*> active{nullptr};
static_assert(std::atomic<JobStop*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
struct sigaction previous[2];

void Wake(unsigned char what) {
  const int fd = wakeFd.load();
  // The pipe is non-blocking: when it is full a wake-up is pending anyway.
  if (fd >= 0) (void)!::write(fd, &what, 1);
}

}  // namespace

JobStop::JobStop() {
  // The signals are blocked in this thread and so in every thread started
  // from it later (render workers, packing threads); only the watcher takes
  // them, while it waits in read().  A handler never interrupts the job's
  // own work, and a signal cannot be left pending on a thread that is about
  // to end.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
  if (::pipe2(pipe_, O_CLOEXEC) == 0) {
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    wakeFd.store(pipe_[1]);
    watcher_ = std::thread([this, set] {
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      watch();
    });
  } else {
    ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  active.store(this);
  SetOutOfSpaceHandler(&JobStop::onOutOfSpace);
  struct sigaction sa {};
  sa.sa_handler = &JobStop::onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    // A signal the starter chose to ignore (SIGINT of a background job) stays
    // ignored.
    ::sigaction(kSignals[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &sa, nullptr);
  }
}

JobStop::~JobStop() {
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  SetOutOfSpaceHandler(nullptr);
  active.store(nullptr);
  if (watcher_.joinable()) {
    const unsigned char quit = kQuit;
    while (::write(pipe_[1], &quit, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
  }
  wakeFd.store(-1);
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
  ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

void JobStop::onSignal(int sig) {
  const int saved = errno;
  // Set here as well as by the watcher, so that the job sees the request at
  // its next check whether or not the watcher has run yet.  (Lock-free
  // atomics are safe in a signal handler.)
  if (JobStop* self = active.load()) {
    int none = 0;
    self->signal_.compare_exchange_strong(none, sig);
    self->requested_.store(true);
  }
  Wake(static_cast<unsigned char>(sig));
  errno = saved;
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
  Wake(kOutOfSpace);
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
  for (;;) {
    unsigned char what = 0;
    const ssize_t n = ::read(pipe_[0], &what, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || what == kQuit) return;
    if (what != kOutOfSpace) {
      int none = 0;
      signal_.compare_exchange_strong(none, what);
    }
    requested_.store(true);
    stopConverter();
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
