/*
 * Runs one function on a team of threads, with the caller as member 0, and builds an index loop on
 * top. Helpers wait until RunTeam publishes the final team size, then run the function alongside
 * the caller, which joins them at the end. Sync is a barrier on the same mutex and condition
 * variable, so members must all call it equally often.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace plyframe {

unsigned HardwareThreads() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

struct TeamMember::Shared {
  std::mutex mu;
  std::condition_variable cv;
  unsigned size = 0;  // 0 until the team is complete
  unsigned arrived = 0;
  uint64_t generation = 0;
};

void TeamMember::Sync() {
  if (size_ == 1) return;
  std::unique_lock lk(s_.mu);
  const uint64_t gen = s_.generation;
  if (++s_.arrived == size_) {
    s_.arrived = 0;
    ++s_.generation;
    s_.cv.notify_all();
    return;
  }
  // Waiting for a new generation, not for a count, holds up when a fast member enters the next
  // Sync before this one wakes.
  s_.cv.wait(lk, [&] { return s_.generation != gen; });
}

void RunTeam(unsigned threads, const std::function<void(TeamMember&)>& f) {
  TeamMember::Shared shared;
  std::vector<std::thread> helpers;
  const unsigned want = std::max(threads, 1u) - 1;
  try {
    helpers.reserve(want);
    for (unsigned t = 0; t < want; ++t) {
      helpers.emplace_back([&shared, &f, index = t + 1] {
        unsigned size;
        {
          std::unique_lock lk(shared.mu);
          shared.cv.wait(lk, [&] { return shared.size != 0; });
          size = shared.size;
        }
        TeamMember m(shared, index, size);
        f(m);
      });
    }
  } catch (const std::exception&) {
    // The threads started so far and the caller make the team.
  }
  // Sync must count only threads that exist: if 5 are asked for and the third helper fails to
  // start, size is 3.
  const unsigned size = unsigned(helpers.size()) + 1;
  {
    std::lock_guard lk(shared.mu);
    shared.size = size;
  }
  shared.cv.notify_all();
  TeamMember m(shared, 0, size);
  f(m);
  for (std::thread& t : helpers) t.join();
}

void ParallelFor(size_t n, unsigned threads, const std::function<void(size_t)>& work) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  RunTeam(unsigned(std::min<size_t>(std::max(threads, 1u), n)), [&](TeamMember&) {
    // Each fetch_add hands out a different index, so relaxed order is enough.
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed))
      work(i);
  });
}

}  // namespace plyframe
