#include "render/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "plyframe/log.h"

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

namespace {
// Worker threads stay parked for a while after their work, so that the next
// layer's worker runs on a thread whose stack and per-thread scratch buffers
// (frame, encoder state) are already in memory instead of on a new thread.
constexpr auto kParkedLimit = std::chrono::seconds(2);

struct Slot {
  std::condition_variable wake;
  std::function<void()> job;  // set, with hasJob, under the parking lock
  bool hasJob = false;
};
struct Parking {
  std::mutex lock;
  std::vector<Slot*> idle;  // parked threads, each waiting on its own slot
};
// Never destroyed: parked threads may still wait on it while the process exits.
Parking& parking() {
  static Parking* const p = new Parking;
  return *p;
}

// Runs one layer's work.  An exception escaping a worker thread would end
// the process: a layer that runs out of memory is reported and left out.
void runGuarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    Log.Add("Render", kLogError, "Layer render ran out of memory: the layer is left out");
  } catch (const std::exception& e) {
    Log.Add("Render", kLogError, "Layer render failed:", e.what());
  }
}

// Runs the job, then WorkerRemove once the job's state is destroyed.
void runJob(std::function<void()>& job) {
  {
    std::function<void()> f = std::move(job);
    job = nullptr;
    runGuarded(f);
  }
  WorkerRemove();
}

// A worker thread's life: its first job, then jobs handed to it while it is
// parked; it ends after kParkedLimit without one.  It parks before its
// WorkerRemove wakes the converter, so that the converter's next worker finds
// this thread instead of starting another.
void workerLoop(Slot* slot) {
  Parking& p = parking();
  for (;;) {
    {
      std::function<void()> f = std::move(slot->job);
      slot->job = nullptr;
      runGuarded(f);
    }
    {
      std::lock_guard lk(p.lock);
      p.idle.push_back(slot);
    }
    WorkerRemove();
    std::unique_lock lk(p.lock);
    if (!slot->wake.wait_for(lk, kParkedLimit, [slot] { return slot->hasJob; })) {
      p.idle.erase(std::find(p.idle.begin(), p.idle.end(), slot));
      lk.unlock();
      delete slot;
      return;
    }
    slot->hasJob = false;
  }
}
}  // namespace

void StartWorker(std::function<void()> work) {
  Parking& p = parking();
  {
    std::lock_guard lk(p.lock);
    if (!p.idle.empty()) {
      Slot* slot = p.idle.back();
      p.idle.pop_back();
      slot->job = std::move(work);
      slot->hasJob = true;
      slot->wake.notify_one();
      return;
    }
  }
  // The work is held in the slot, outside the thread's arguments, so that it
  // survives a failed thread start and then runs on the caller's thread.
  auto* slot = new Slot;
  slot->job = std::move(work);
  try {
    std::thread(workerLoop, slot).detach();
  } catch (const std::system_error&) {
    std::function<void()> job = std::move(slot->job);
    delete slot;
    runJob(job);
  }
}

int32_t WorkerCount() {
  std::lock_guard lk(WorkerLock);
  return workerCount;
}

}  // namespace plyframe
