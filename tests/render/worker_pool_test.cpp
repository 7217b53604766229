// The render pool's admission rule, its wake-up on removal, Wait and the
// give-up deadline.  The pool is process-wide: every test leaves it empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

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

// A bound that cannot be met (0 with one worker running) gives up after
// about 10.1 s and counts the worker anyway; a negative bound counts as 0.
TEST(WorkerPool, AdmissionGivesUpAfterItsDeadline) {
  WorkerAdd(-1);  // as 0: nothing runs, admitted at once
  EXPECT_EQ(WorkerCount(), 1);
  const auto start = std::chrono::steady_clock::now();
  WorkerAdd(0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(WorkerCount(), 2);
  WorkerRemove();
  WorkerRemove();
  Wait();
  EXPECT_EQ(WorkerCount(), 0);
}

// Renders that run until released.
struct Held {
  std::vector<std::promise<void>> gates;
  std::vector<std::shared_future<void>> opened;
  explicit Held(int n) : gates(size_t(n)) {
    for (auto& g : gates) opened.push_back(g.get_future().share());
  }
  std::function<void()> Work(int i, std::atomic<int>* ran = nullptr) {
    return [f = opened[size_t(i)], ran] {
      if (ran) ++*ran;
      f.wait();
    };
  }
};

// Two groups: one with bound 3 runs 4 renders; one with bound 0 waits for a
// place, and gets the next one before the first group's fifth render (which
// then waits: 4 renders in all at most, the larger bound + 1).
TEST(WorkerPool, GroupsShareThePoolAndTheOneWithFewerRendersGoesFirst) {
  Held held(6);
  RenderGroup big, small;
  for (int i = 0; i < 4; ++i) big.Start(3, held.Work(i));
  EXPECT_EQ(WorkerCount(), 4);
  std::atomic<int> smallRan{0}, fifthRan{0};
  std::thread smallStarter([&] { small.Start(0, held.Work(4, &smallRan)); });
  std::thread fifthStarter([&] { big.Start(3, held.Work(5, &fifthRan)); });
  std::this_thread::sleep_for(200ms);  // both wait: the pool is full
  EXPECT_EQ(smallRan.load() + fifthRan.load(), 0);
  held.gates[0].set_value();  // one place frees
  smallStarter.join();
  while (smallRan.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fifthRan.load(), 0);
  EXPECT_EQ(WorkerCount(), 4);
  held.gates[1].set_value();
  fifthStarter.join();
  for (int i = 2; i < 6; ++i) held.gates[size_t(i)].set_value();
  big.Wait();
  small.Wait();
  EXPECT_EQ(fifthRan.load(), 1);
  EXPECT_EQ(WorkerCount(), 0);
}

}  // namespace
}  // namespace plyframe
