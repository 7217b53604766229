// The render pool's admission rule, its wake-up on removal, Wait and the
// give-up deadline.  The pool is process-wide: every test leaves it empty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <mutex>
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

// Queued renders all start, never more at once than the bound allows, most
// of them in the place of one that ended; Submit returns while no more than
// `ahead` wait, and StartQueued starts the rest.
TEST(WorkerPool, QueuedRendersStartInOrderWithinTheBound) {
  RenderGroup g;
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 40; ++i) {
    g.Submit(2, [&, i] {
      const int now = ++running;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      {
        std::lock_guard lk(mu);
        order.push_back(i);
      }
      std::this_thread::sleep_for(1ms);
      --running;
    }, 3);
  }
  g.StartQueued(2, false);
  g.Wait();
  std::sort(order.begin(), order.end());
  for (int i = 0; i < 40; ++i) ASSERT_EQ(order[size_t(i)], i);  // each once
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(g.Started(), 40);
  EXPECT_EQ(WorkerCount(), 0);
}

// A held queue starts nothing until mayStart lets it and Poke wakes the
// waiting StartQueued; a stop keeps only the oldest queued render, and a
// dropped queue's renders never run.
TEST(WorkerPool, HeldQueuedRendersWaitForThePokeAndDroppedOnesNeverRun) {
  RenderGroup g;
  std::atomic<bool> may{false};
  g.SetStartCheck([&] { return may.load(); });
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) g.Submit(3, [&] { ++ran; }, 10);
  auto starting = std::async(std::launch::async, [&] { g.StartQueued(3, false); });
  EXPECT_EQ(starting.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(ran.load(), 0);
  may = true;
  g.Poke();
  starting.get();
  g.Wait();
  EXPECT_EQ(ran.load(), 4);

  // A stop keeps the oldest held render only.
  may = false;
  for (int i = 0; i < 4; ++i) g.Submit(3, [&] { ++ran; }, 10);
  g.KeepOldestQueued();
  may = true;
  g.Poke();
  g.StartQueued(3, false);
  g.Wait();
  EXPECT_EQ(ran.load(), 5);

  may = false;
  for (int i = 0; i < 4; ++i) g.Submit(3, [&] { ++ran; }, 10);
  g.StartQueued(3, true);
  may = true;
  for (int i = 0; i < 2; ++i) g.Submit(3, [&] { ++ran; }, 10);
  g.StartQueued(3, false);
  g.Wait();
  EXPECT_EQ(ran.load(), 7);
  EXPECT_EQ(WorkerCount(), 0);
}

// A render that ends hands its place to its group's queue only while no
// other group waits: the waiting group gets the place first.
TEST(WorkerPool, AnEndingRenderLeavesItsPlaceToAWaitingGroup) {
  Held held(4);
  RenderGroup big, small;
  std::atomic<int> queuedRan{0}, smallRan{0};
  big.Submit(1, held.Work(0), 8);
  big.Submit(1, held.Work(1), 8);
  big.Submit(1, [&] { ++queuedRan; }, 8);  // queued: the pool is full
  EXPECT_EQ(WorkerCount(), 2);
  std::thread smallStarter([&] { small.Start(1, held.Work(2, &smallRan)); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(smallRan.load(), 0);
  held.gates[0].set_value();  // the place goes to the waiting group
  smallStarter.join();
  while (smallRan.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(queuedRan.load(), 0);
  held.gates[1].set_value();
  held.gates[2].set_value();
  held.gates[3].set_value();
  big.StartQueued(1, false);
  big.Wait();
  small.Wait();
  EXPECT_EQ(queuedRan.load(), 1);
  EXPECT_EQ(WorkerCount(), 0);
}

}  // namespace
}  // namespace plyframe
