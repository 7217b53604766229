// Render worker pool: bounds how many layer renders run at once.  It is not a
// queue: a converter is admitted right before it starts a worker, the worker
// leaves the pool as its last action, and a converter waits until its own
// workers have finished.  The state is process-wide.
//
// Bounds.  A bound (the converter's cores) of n lets up to n + 1 renders run;
// a negative bound counts as 0.  The renders of one conversion form a
// RenderGroup.  With several groups at once (conversions in one process),
// each runs at most its own bound + 1 renders, all together at most the
// largest bound among them + 1, and when a render ends the waiting group with
// the fewest renders running is admitted first, so that a conversion with a
// small bound is never starved by one with a large bound.  Admission gives up
// waiting after about 10.1 s and admits anyway (a render that never ends must
// not stop every conversion).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace plyframe {

class LogAccount;

// Returns once WorkerCount is not greater than cores (so up to cores + 1 run at
// once), or after about 10.1 s of waiting; then counts the new worker.
void WorkerAdd(int32_t cores);
// Called by a worker as its last action.
void WorkerRemove();
// Blocks until every admitted worker has called WorkerRemove; resets the count.
void Wait();
class RenderGroup;

// Runs work on a thread of its own, then WorkerRemove (after work's state is
// destroyed).  Call after WorkerAdd.  The thread is one parked by an earlier
// worker when there is one (threads stay parked about 2 s, so per-thread
// scratch memory is reused from layer to layer), else a new one.  If no
// thread can be started the work runs on the caller's thread.  An exception
// escaping work is logged as an Error (module "Render") and ends only work.
// Records logged by work go to the caller's log account (log/log_account.h).
// When group is given, the render counts in it until after it left the pool.
void StartWorker(std::function<void()> work, RenderGroup* group = nullptr);

// Lends a parked worker thread for a short piece of work outside the pool
// (the packing of an archive between conversions): work runs on it, counts
// in no bound and no group, and must not throw; the thread parks again
// after it.  False, with work left as it was, when no thread is parked.
bool LendParkedWorker(std::function<void()>& work);

// The renders of one conversion, so that a converter waits for its own
// renders only (several conversions may share the pool).
class RenderGroup {
 public:
  RenderGroup() = default;
  RenderGroup(const RenderGroup&) = delete;
  RenderGroup& operator=(const RenderGroup&) = delete;

  // Admit(cores), then Launch(work).
  void Start(int32_t cores, std::function<void()> work);
  // Waits for a place in the pool for one render of this group (see the
  // bounds above) and takes it.  Follow with Launch or Withdraw.
  void Admit(int32_t cores);
  // Starts work on a worker (StartWorker) in the place Admit took.
  void Launch(std::function<void()> work);
  // Gives back the place Admit took, without starting anything.
  void Withdraw();
  // Blocks until every render started in this group has finished and left
  // the pool; the group may be destroyed as soon as it returns.
  void Wait();
  // Queued starts, for a conversion that prepares its layers ahead of the
  // renders.  mayStart is asked, with the pool's lock held, right before a
  // queued render starts; false keeps it queued (a paused conversion).  It
  // must not call into the pool.
  void SetStartCheck(std::function<bool()> mayStart);
  // Queues work, starts queued renders (in order) while the pool has places
  // for the group (as Admit gives them) and mayStart allows, and returns
  // once at most `ahead` renders are queued.  A render of the group that
  // ends hands its place straight to the next queued render, on its own
  // thread, while the bound allows and no other group waits for a place;
  // so the queue keeps the group's places busy without a start from the
  // submitting thread for every render.  After about 10.1 s without a place
  // one queued render starts anyway (as Admit gives up).
  void Submit(int32_t cores, std::function<void()> work, size_t ahead);
  // Starts the queued renders as places free up and returns when none is
  // queued; with drop, empties the queue instead (those renders never start).
  void StartQueued(int32_t cores, bool drop);
  // Wakes a Submit or StartQueued that waits on mayStart (call once what it
  // reads has changed, without holding what it locks).
  void Poke();
  // Drops every queued render but the oldest (a conversion that stops: the
  // oldest is the one it has handed over last, as far as the renders can
  // tell; those after it never start).
  void KeepOldestQueued();

  // Renders started since the last ResetStarted.
  int64_t Started();
  void ResetStarted();
  // The pool's call once a render of the group has left it.
  void Ended();

  // The group's place in the pool, guarded by the pool's lock.
  struct Share {
    int32_t running = 0;  // admitted and not yet left
    int32_t waiting = 0;  // calls of Admit waiting
    int32_t bound = 0;    // the bound of the latest Admit, >= 0
    bool listed = false;  // among the pool's active groups
  };

 private:
  friend struct Pool;
  friend struct PlaceHandover;
  // Starts the queued renders until at most `ahead` are queued.
  void pump(size_t ahead);
  // Counts one render started (queued ones).
  void noteStarted();
  // Starts work, already admitted, on a worker of the pool.
  void launchAdmitted(std::function<void()> work);
  Share share_;
  std::deque<std::function<void()>> queue_;  // guarded by the pool's lock
  std::function<bool()> mayStart_;
  bool mayStart() const { return !mayStart_ || mayStart_(); }
  std::mutex mu_;
  std::condition_variable done_;
  int64_t pending_ = 0;
  int64_t started_ = 0;
};
// Number of workers admitted and not yet finished.
int32_t WorkerCount();

}  // namespace plyframe
