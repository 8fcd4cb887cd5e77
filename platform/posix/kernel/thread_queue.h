// Thread message queues, and the hooks through which the COM runtime delivers calls
// to a thread inside its message loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/file_descriptor.h"
#include "kernel/kernel.h"

namespace tarn::kernel {

class ThreadQueue;

// Work for another thread: called with true on that thread inside DispatchMessageA (or
// while it waits in ReplyWait), or with false when its queue goes away first.
using Task = std::function<void(bool run)>;

// Gives the calling thread its queue if it has none yet.
void EnsureQueue();

// A socket that the thread's waits (GetMessageA, PeekMessageA, ReplyWait) watch together with
// its queue, in one poll: `readable` runs on that thread when data or the end arrives, and
// `abandoned` runs there instead when the thread's queue goes away first. False when the
// thread has no queue.
bool WatchSocket(DWORD threadId, int socket, std::function<void()> readable, std::function<void()> abandoned);
void UnwatchSocket(DWORD threadId, int socket);
// False when the thread has no queue (never made, or the thread has ended); a full queue of
// the application's messages takes it all the same.
bool PostTask(DWORD threadId, Task task);
// Runs every task waiting in the calling thread's queue, outside its message loop.
void RunPendingTasks();
// Serves what has arrived on the calling thread's watched sockets, without waiting.
void ServeWatchedSockets();

// Lets another thread learn that this one has stopped waiting for a while, with no system call
// per wait: the thread's waits start the timer as they end, unless it runs already, so whoever
// polls Timer() hears of it one interval later.
class BusyAlarm {
public:
    explicit BusyAlarm(int intervalMs);

    // Readable once the timer has gone off; -1 when no timer could be made.
    int Timer() const { return timer_.Get(); }
    // Starts the timer unless it runs already.
    void Arm();
    // Makes the timer go off at once, for whoever polls it to look again.
    void Ring();
    // After the timer went off: lets the next Arm start it.
    void Heard();

private:
    const FileDescriptor timer_;
    const int intervalMs_;
    std::atomic<bool> armed_{false};
};

// Gives the thread's waits `alarm` to start as they end (null: none); false when the thread
// has no queue.
bool SetBusyAlarm(DWORD threadId, std::shared_ptr<BusyAlarm> alarm);
// Whether the thread sleeps in one of its waits now.
bool IsWaiting(DWORD threadId);

// Runs `work` on the calling thread before it next sleeps in one of its queue's waits or a
// ReplyWait, or as it ends: for what may wait a little, but not for ever.
void BeforeSleeping(std::function<void()> work);

// How deep a thread's waits for replies may nest. A call that carries an object makes its
// receiver call back while the sender waits, and the sender serves the next call on the same
// stack: a peer that keeps doing so would overflow it. A request from another process that
// would run deeper than this is answered RPC_E_SERVERCALL_RETRYLATER instead; honest callbacks
// nest a few levels at most.
constexpr unsigned kMaxNestedWaits = 64;
// How many ReplyWait::Wait calls the calling thread is inside now.
unsigned NestedWaits();

// A caller's wait for a reply from another thread. While it waits, tasks posted to the
// caller's own queue still run, so that calls back into the caller's thread complete.
class ReplyWait {
public:
    ReplyWait();
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

    void Signal();
    void Wait();
    // Waits until signalled (true), or until the steady-clock time in `deadline` (nanoseconds
    // since the clock's epoch) has passed (false). The deadline may move while this waits:
    // whoever moves it calls Wake.
    bool Wait(const std::atomic<int64_t>& deadline);
    void Wake();

private:
    std::shared_ptr<ThreadQueue> queue_;
    std::mutex lock_;
    std::condition_variable done_;
    bool signalled_ = false;
};

}  // namespace tarn::kernel
