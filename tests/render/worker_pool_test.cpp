// The render pool's admission rule, its wake-up on removal, Wait and the
// give-up deadline.  The pool is process-wide: every test leaves it empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "render/worker_pool.h"

namespace plyframe {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, BoundTwoAdmitsThreeAndTheFourthWaitsForARemoval) {
  WorkerAdd(2);
  WorkerAdd(2);
  WorkerAdd(2);  // counts 0, 1, 2 are not greater than the bound
  EXPECT_EQ(WorkerCount(), 3);
  std::atomic<bool> admitted{false};
  std::thread fourth([&] {
    WorkerAdd(2);
    admitted = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(admitted.load());
  WorkerRemove();
  fourth.join();  // woken by the removal, long before the deadline
  EXPECT_TRUE(admitted.load());
  EXPECT_EQ(WorkerCount(), 3);
  for (int i = 0; i < 3; ++i) WorkerRemove();
  Wait();
  EXPECT_EQ(WorkerCount(), 0);
}

TEST(WorkerPool, WaitReturnsOnceEveryWorkerHasFinished) {
  Wait();  // nothing admitted: returns at once
  EXPECT_EQ(WorkerCount(), 0);

  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    WorkerAdd(4);
    StartWorker([go, &finished] {
      go.wait();
      ++finished;
    });
  }
  auto waiting = std::async(std::launch::async, [] { Wait(); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  waiting.get();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(WorkerCount(), 0);
}

// A negative bound can never be met: admission gives up after about 10.1 s
// and counts the worker anyway.
TEST(WorkerPool, AdmissionGivesUpAfterItsDeadline) {
  const auto start = std::chrono::steady_clock::now();
  WorkerAdd(-1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(WorkerCount(), 1);
  WorkerRemove();
  Wait();
  EXPECT_EQ(WorkerCount(), 0);
}

}  // namespace
}  // namespace plyframe
