// Render worker pool: bounds how many layer renders run at once.  It is not a
// queue: the converter calls WorkerAdd right before starting a worker,
// the worker calls WorkerRemove as its last action, and Wait blocks until every
// admitted worker has finished.  The state is process-wide.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace plyframe {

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
// When group is given, the render counts in it until after its WorkerRemove.
void StartWorker(std::function<void()> work, RenderGroup* group = nullptr);

// The renders of one conversion, so that a converter waits for its own
// renders only (several conversions may share the pool).
class RenderGroup {
 public:
  // WorkerAdd(cores), then StartWorker(work) counted in this group.
  void Start(int32_t cores, std::function<void()> work);
  // Blocks until every render started in this group has finished and left
  // the pool; the group may be destroyed as soon as it returns.
  void Wait();
  // Renders started since the last ResetStarted.
  int64_t Started();
  void ResetStarted();
  // The pool's call once a render of the group has left it.
  void Ended();

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int64_t pending_ = 0;
  int64_t started_ = 0;
};
// Number of workers admitted and not yet finished.
int32_t WorkerCount();

}  // namespace plyframe
