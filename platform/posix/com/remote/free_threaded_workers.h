// The few threads that run free-threaded requests from other processes. A request waits for one
// of them in a bounded queue: a peer that sends many calls which never return ties up the
// workers and fills the queue, and is then told to come back later, rather than costing the
// process a thread per call until none can be made.
#pragma once

#include <functional>

namespace tarn::com::remote {

// How many free-threaded requests run at once.
constexpr unsigned kFreeThreadedWorkers = 4;
// How many more may wait for a worker; a request that finds them all taken is answered
// RPC_E_SERVERCALL_RETRYLATER.
constexpr unsigned kFreeThreadedBacklog = 64;

// Queues `work` for a worker, which calls it with true; false, with `work` dropped uncalled,
// when the queue is full. When no worker is left and none can be started, what waits is called
// with false instead, on the caller's thread.
bool RunFreeThreaded(std::function<void(bool run)> work);
// How many requests are taken and not finished, waiting or running: a request's worker finishes
// a little after its reply has gone.
unsigned FreeThreadedUnfinished();

}  // namespace tarn::com::remote
