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

#include "log/log_account.h"
#include "plyframe/log.h"

namespace plyframe {

// The admission state: the count of admitted workers and the groups that have
// renders running or waiting.  Admission is woken by every change instead of
// polling, with the give-up deadline of 101 sleeps of 100 ms.
struct Pool {
  std::mutex lock;  // WorkerLock
  std::condition_variable changed;
  int32_t workerCount = 0;
  std::vector<RenderGroup*> groups;  // listed: running or waiting > 0

  static Pool& get() {
    // Never destroyed: parked workers may leave the pool while the process exits.
    static Pool* const p = new Pool;
    return *p;
  }
  static RenderGroup::Share& share(RenderGroup* g) { return g->share_; }

  void list(RenderGroup* g) {
    RenderGroup::Share& s = share(g);
    if (!s.listed) {
      groups.push_back(g);
      s.listed = true;
    }
  }
  void unlistIfIdle(RenderGroup* g) {
    RenderGroup::Share& s = share(g);
    if (s.listed && s.running == 0 && s.waiting == 0 && g->queue_.empty()) {
      groups.erase(std::find(groups.begin(), groups.end(), g));
      s.listed = false;
    }
  }
  // Whether a render of g that ends may hand its place to g's next queued
  // render: the bounds still allow as many, and no other group waits.
  bool keepsPlace(RenderGroup* g) const {
    const RenderGroup::Share& mine = share(g);
    if (mine.running > mine.bound + 1) return false;
    int32_t cap = 0;
    for (RenderGroup* h : groups) cap = std::max(cap, share(h).bound);
    if (workerCount > cap + 1) return false;
    for (RenderGroup* h : groups)
      if (h != g && (share(h).waiting > 0 || !h->queue_.empty())) return false;
    return true;
  }
  // Takes g's queued renders that may start now (one, ignoring the bounds,
  // with force), counting their places; the caller launches them.
  void takeQueued(RenderGroup* g, std::vector<std::function<void()>>& out, bool force) {
    RenderGroup::Share& s = share(g);
    while (!g->queue_.empty() && (force || admits(g)) && g->mayStart()) {
      out.push_back(std::move(g->queue_.front()));
      g->queue_.pop_front();
      ++s.running;
      ++workerCount;
      if (force) break;
    }
  }
  void unlistIfDone(RenderGroup* g) {
    if (g->queue_.empty()) unlistIfIdle(g);
  }
  // Whether g may start one more render now (the rules in worker_pool.h).
  bool admits(RenderGroup* g) const {
    const RenderGroup::Share& mine = share(g);
    if (mine.running > mine.bound) return false;
    int32_t cap = 0;
    for (RenderGroup* h : groups) cap = std::max(cap, share(h).bound);
    if (workerCount > cap) return false;
    for (RenderGroup* h : groups) {
      const RenderGroup::Share& other = share(h);
      if (h != g && other.waiting > 0 && other.running < mine.running && other.running <= other.bound)
        return false;  // a group with fewer renders goes first
    }
    return true;
  }
};

namespace {
constexpr auto kAdmissionDeadline = std::chrono::milliseconds(10100);

// WorkerGroup: outstanding admitted workers.
std::mutex groupLock;
std::condition_variable groupDone;
int64_t groupPending = 0;

void groupAdmitted() {
  std::lock_guard g(groupLock);
  ++groupPending;
}

// One worker leaves the pool (and its group's share of it).
void leavePool(RenderGroup* group) {
  Pool& p = Pool::get();
  {
    std::lock_guard lk(p.lock);
    --p.workerCount;
    if (group) {
      --Pool::share(group).running;
      p.unlistIfIdle(group);
    }
  }
  p.changed.notify_all();
  std::lock_guard g(groupLock);
  if (--groupPending <= 0) {
    groupPending = 0;
    groupDone.notify_all();
  }
}
}  // namespace

void WorkerAdd(int32_t cores) {
  const int32_t bound = std::max(cores, 0);
  Pool& p = Pool::get();
  {
    std::unique_lock lk(p.lock);
    p.changed.wait_until(lk, std::chrono::steady_clock::now() + kAdmissionDeadline,
                         [&] { return p.workerCount <= bound; });
    ++p.workerCount;
  }
  groupAdmitted();
}

void WorkerRemove() { leavePool(nullptr); }

void Wait() {
  {
    std::unique_lock g(groupLock);
    groupDone.wait(g, [] { return groupPending == 0; });
  }
  Pool& p = Pool::get();
  {
    std::lock_guard lk(p.lock);
    p.workerCount = 0;
  }
  p.changed.notify_all();
}

void RenderGroup::Admit(int32_t cores) {
  Pool& p = Pool::get();
  {
    std::unique_lock lk(p.lock);
    share_.bound = std::max(cores, 0);
    ++share_.waiting;
    p.list(this);
    p.changed.wait_until(lk, std::chrono::steady_clock::now() + kAdmissionDeadline, [&] { return p.admits(this); });
    --share_.waiting;
    ++share_.running;
    ++p.workerCount;
  }
  // Groups that gave way to this one may go now.
  p.changed.notify_all();
  groupAdmitted();
  std::lock_guard lk(mu_);
  ++pending_;
  ++started_;
}

void RenderGroup::Withdraw() {
  {
    std::lock_guard lk(mu_);
    --started_;
  }
  leavePool(this);
  Ended();
}

namespace {
// Worker threads stay parked for a while after their work, so that the next
// layer's worker runs on a thread whose stack and per-thread scratch buffers
// (frame, encoder state) are already in memory instead of on a new thread.
constexpr auto kParkedLimit = std::chrono::seconds(2);

struct Slot {
  std::condition_variable wake;
  std::function<void()> job;  // set, with group, account and hasJob, under the parking lock
  RenderGroup* group = nullptr;
  LogAccount* account = nullptr;  // where the job's records go
  bool hasJob = false;
  bool pooled = true;  // the job holds a place in the pool (not a lent thread's)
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
void runGuarded(const std::function<void()>& f, LogAccount* account) {
  ScopedLogAccount scope(account);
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

void groupEnded(RenderGroup* group) {
  if (group) group->Ended();
}

}  // namespace

// The hand-over of an ending render's place to its group's next queued
// render (see RenderGroup::Submit).
struct PlaceHandover {
  // The next queued render of group, counted as started in the place of the
  // one that ended; empty when the place is to be left.
  static std::function<void()> next(RenderGroup* group) {
    Pool& p = Pool::get();
    std::function<void()> work;
    {
      std::lock_guard lk(p.lock);
      if (group->queue_.empty() || !p.keepsPlace(group) || !group->mayStart()) return {};
      work = std::move(group->queue_.front());
      group->queue_.pop_front();
    }
    p.changed.notify_all();  // a Submit may wait for room in the queue
    group->noteStarted();
    return work;
  }
};

namespace {

// Runs the job, then leaves the pool once the job's state is destroyed.
void runJob(std::function<void()>& job, RenderGroup* group, LogAccount* account) {
  {
    std::function<void()> f = std::move(job);
    job = nullptr;
    runGuarded(f, account);
  }
  leavePool(group);
  groupEnded(group);
}

// A worker thread's life: its first job, then jobs handed to it while it is
// parked; it ends after kParkedLimit without one.  It parks before it leaves
// the pool (which wakes the converter), so that the converter's next worker
// finds this thread instead of starting another.
void workerLoop(Slot* slot) {
  Parking& p = parking();
  for (;;) {
    // Read before parking: once parked, the slot may be handed the next job.
    RenderGroup* const group = slot->group;
    const bool pooled = slot->pooled;
    {
      std::function<void()> f = std::move(slot->job);
      slot->job = nullptr;
      runGuarded(f, slot->account);
    }
    if (pooled && group) {
      // The group's next queued render takes this place, on this thread.
      if (std::function<void()> next = PlaceHandover::next(group)) {
        slot->job = std::move(next);
        group->Ended();
        continue;
      }
    }
    {
      std::lock_guard lk(p.lock);
      slot->group = nullptr;
      slot->account = nullptr;
      slot->pooled = true;
      p.idle.push_back(slot);
    }
    if (pooled) {
      leavePool(group);
      groupEnded(group);
    }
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
  LogAccount* const account = CurrentLogAccount();
  Parking& p = parking();
  {
    std::lock_guard lk(p.lock);
    if (!p.idle.empty()) {
      Slot* slot = p.idle.back();
      p.idle.pop_back();
      slot->job = std::move(work);
      slot->group = group;
      slot->account = account;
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
  slot->account = account;
  try {
    std::thread(workerLoop, slot).detach();
  } catch (const std::system_error&) {
    std::function<void()> job = std::move(slot->job);
    delete slot;
    runJob(job, group, account);
  }
}

bool LendParkedWorker(std::function<void()>& work) {
  LogAccount* const account = CurrentLogAccount();
  Parking& p = parking();
  std::lock_guard lk(p.lock);
  if (p.idle.empty()) return false;
  Slot* slot = p.idle.back();
  p.idle.pop_back();
  slot->job = std::move(work);
  slot->group = nullptr;
  slot->account = account;
  slot->pooled = false;
  slot->hasJob = true;
  slot->wake.notify_one();
  return true;
}

void RenderGroup::Start(int32_t cores, std::function<void()> work) {
  Admit(cores);
  Launch(std::move(work));
}

void RenderGroup::Launch(std::function<void()> work) {
  try {
    StartWorker(std::move(work), this);
  } catch (...) {
    // Nothing was started (no memory for the hand-off).
    Withdraw();
    throw;
  }
}

void RenderGroup::SetStartCheck(std::function<bool()> mayStart) {
  Pool& p = Pool::get();
  std::lock_guard lk(p.lock);
  mayStart_ = std::move(mayStart);
}

void RenderGroup::noteStarted() {
  groupAdmitted();
  std::lock_guard lk(mu_);
  ++pending_;
  ++started_;
}

void RenderGroup::launchAdmitted(std::function<void()> work) {
  noteStarted();
  try {
    StartWorker(std::move(work), this);
  } catch (...) {
    // Nothing was started (no memory for the hand-off).
    Withdraw();
    throw;
  }
}

void RenderGroup::Submit(int32_t cores, std::function<void()> work, size_t ahead) {
  Pool& p = Pool::get();
  {
    std::lock_guard lk(p.lock);
    share_.bound = std::max(cores, 0);
    queue_.push_back(std::move(work));
    p.list(this);
  }
  pump(ahead);
}

void RenderGroup::StartQueued(int32_t cores, bool drop) {
  Pool& p = Pool::get();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(p.lock);
    share_.bound = std::max(cores, 0);
    if (drop) {
      dropped.swap(queue_);
      p.unlistIfIdle(this);
    }
  }
  p.changed.notify_all();
  if (!drop) pump(0);
}

void RenderGroup::pump(size_t ahead) {
  Pool& p = Pool::get();
  auto deadline = std::chrono::steady_clock::now() + kAdmissionDeadline;
  for (;;) {
    std::vector<std::function<void()>> start;
    bool done;
    {
      std::unique_lock lk(p.lock);
      for (;;) {
        p.takeQueued(this, start, false);
        if (!start.empty() || queue_.size() <= ahead) break;
        ++share_.waiting;
        const bool late = p.changed.wait_until(lk, deadline) == std::cv_status::timeout;
        --share_.waiting;
        if (late) {
          // A render that never ends must not stop the conversion.
          p.takeQueued(this, start, true);
          deadline = std::chrono::steady_clock::now() + kAdmissionDeadline;
        }
      }
      done = queue_.size() <= ahead;
      p.unlistIfDone(this);
    }
    // Groups that gave way to this one may go now.
    if (!start.empty()) p.changed.notify_all();
    for (size_t i = 0; i < start.size(); ++i) {
      try {
        launchAdmitted(std::move(start[i]));
      } catch (...) {
        // The places of the renders not launched go back.
        {
          std::lock_guard lk(p.lock);
          for (size_t k = i + 1; k < start.size(); ++k) {
            --p.workerCount;
            --share_.running;
          }
          p.unlistIfIdle(this);
        }
        p.changed.notify_all();
        throw;
      }
    }
    if (done) return;
  }
}

void RenderGroup::KeepOldestQueued() {
  Pool& p = Pool::get();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(p.lock);
    while (queue_.size() > 1) {
      dropped.push_front(std::move(queue_.back()));
      queue_.pop_back();
    }
  }
  p.changed.notify_all();
}

void RenderGroup::Poke() {
  Pool& p = Pool::get();
  { std::lock_guard lk(p.lock); }
  p.changed.notify_all();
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
  Pool& p = Pool::get();
  std::lock_guard lk(p.lock);
  return p.workerCount;
}

}  // namespace plyframe
