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
  std::function<void()> job;  // set, with group and hasJob, under the parking lock
  RenderGroup* group = nullptr;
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
  } catch (...) {
    Log.Add("Render", kLogError, "Layer render failed");
  }
}

void groupEnded(RenderGroup* group);

// Runs the job, then WorkerRemove once the job's state is destroyed.
void runJob(std::function<void()>& job, RenderGroup* group) {
  {
    std::function<void()> f = std::move(job);
    job = nullptr;
    runGuarded(f);
  }
  WorkerRemove();
  groupEnded(group);
}

// A worker thread's life: its first job, then jobs handed to it while it is
// parked; it ends after kParkedLimit without one.  It parks before its
// WorkerRemove wakes the converter, so that the converter's next worker finds
// this thread instead of starting another.
void workerLoop(Slot* slot) {
  Parking& p = parking();
  for (;;) {
    // Read before parking: once parked, the slot may be handed the next job.
    RenderGroup* const group = slot->group;
    {
      std::function<void()> f = std::move(slot->job);
      slot->job = nullptr;
      runGuarded(f);
    }
    {
      std::lock_guard lk(p.lock);
      slot->group = nullptr;
      p.idle.push_back(slot);
    }
    WorkerRemove();
    groupEnded(group);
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

void StartWorker(std::function<void()> work, RenderGroup* group) {
  Parking& p = parking();
  {
    std::lock_guard lk(p.lock);
    if (!p.idle.empty()) {
      Slot* slot = p.idle.back();
      p.idle.pop_back();
      slot->job = std::move(work);
      slot->group = group;
      slot->hasJob = true;
      slot->wake.notify_one();
      return;
    }
  }
  // The work is held in the slot, outside the thread's arguments, so that it
  // survives a failed thread start and then runs on the caller's thread.
  auto* slot = new Slot;
  slot->job = std::move(work);
  slot->group = group;
  try {
    std::thread(workerLoop, slot).detach();
  } catch (const std::system_error&) {
    std::function<void()> job = std::move(slot->job);
    delete slot;
    runJob(job, group);
  }
}

namespace {
void groupEnded(RenderGroup* group) {
  if (group) group->Ended();
}
}  // namespace

void RenderGroup::Start(int32_t cores, std::function<void()> work) {
  WorkerAdd(cores);
  {
    std::lock_guard lk(mu_);
    ++pending_;
    ++started_;
  }
  try {
    StartWorker(std::move(work), this);
  } catch (...) {
    // Nothing was started (no memory for the hand-off).
    WorkerRemove();
    Ended();
    throw;
  }
}

void RenderGroup::Ended() {
  // Notified under the lock: once Wait sees the count reach 0 the group may
  // be destroyed, and the worker must not touch it after.
  std::lock_guard lk(mu_);
  --pending_;
  done_.notify_all();
}

void RenderGroup::Wait() {
  std::unique_lock lk(mu_);
  done_.wait(lk, [&] { return pending_ == 0; });
}

int64_t RenderGroup::Started() {
  std::lock_guard lk(mu_);
  return started_;
}

void RenderGroup::ResetStarted() {
  std::lock_guard lk(mu_);
  started_ = 0;
}

int32_t WorkerCount() {
  std::lock_guard lk(WorkerLock);
  return workerCount;
}

}  // namespace plyframe
