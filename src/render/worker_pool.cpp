#include "render/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace plyframe {

namespace {
// WorkerLock guards workerCount; admission is woken by WorkerRemove instead of
// polling, with the same give-up deadline (101 sleeps of 100 ms).
std::mutex WorkerLock;
std::condition_variable workerFreed;
int32_t workerCount = 0;

// WorkerGroup: outstanding admitted workers.
std::mutex groupLock;
std::condition_variable groupDone;
int64_t groupPending = 0;
}  // namespace

void WorkerAdd(int32_t cores) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(10100);
  {
    std::unique_lock lk(WorkerLock);
    workerFreed.wait_until(lk, deadline, [&] { return workerCount <= cores; });
    ++workerCount;
  }
  std::lock_guard g(groupLock);
  ++groupPending;
}

void WorkerRemove() {
  {
    std::lock_guard lk(WorkerLock);
    --workerCount;
  }
  workerFreed.notify_all();
  std::lock_guard g(groupLock);
  if (--groupPending <= 0) {
    groupPending = 0;
    groupDone.notify_all();
  }
}

void Wait() {
  {
    std::unique_lock g(groupLock);
    groupDone.wait(g, [] { return groupPending == 0; });
  }
  {
    std::lock_guard lk(WorkerLock);
    workerCount = 0;
  }
  workerFreed.notify_all();
}

void StartWorker(std::function<void()> work) {
  // The work is held outside the thread's arguments so that it survives a
  // failed thread start.
  auto held = std::make_shared<std::function<void()>>(std::move(work));
  auto run = [](std::shared_ptr<std::function<void()>> w) {
    std::function<void()> f = std::move(*w);
    w.reset();
    f();
    f = nullptr;
    WorkerRemove();
  };
  try {
    std::thread(run, held).detach();
  } catch (const std::system_error&) {
    run(std::move(held));
  }
}

int32_t WorkerCount() {
  std::lock_guard lk(WorkerLock);
  return workerCount;
}

}  // namespace plyframe
