// Render worker pool: bounds how many layer renders run at once.  It is not a
// queue: the converter calls WorkerAdd right before starting a worker,
// the worker calls WorkerRemove as its last action, and Wait blocks until every
// admitted worker has finished.  The state is process-wide.
#pragma once

#include <cstdint>
#include <functional>

namespace plyframe {

// Returns once WorkerCount is not greater than cores (so up to cores + 1 run at
// once), or after about 10.1 s of waiting; then counts the new worker.
void WorkerAdd(int32_t cores);
// Called by a worker as its last action.
void WorkerRemove();
// Blocks until every admitted worker has called WorkerRemove; resets the count.
void Wait();
// Runs work on a thread of its own, then WorkerRemove (after work's state is
// destroyed).  Call after WorkerAdd.  The thread is one parked by an earlier
// worker when there is one (threads stay parked about 2 s, so per-thread
// scratch memory is reused from layer to layer), else a new one.  If no
// thread can be started the work runs on the caller's thread.
void StartWorker(std::function<void()> work);
// Number of workers admitted and not yet finished.
int32_t WorkerCount();

}  // namespace plyframe
