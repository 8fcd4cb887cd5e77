#include "kernel/thread_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/faults.h"

namespace tarn::kernel {
namespace {

// Outside the message numbers that applications use; lParam names the task, so a
// forged message finds nothing to run.
constexpr UINT kTaskMessage = 0xC7A1;
// Windows refuses posts beyond this many waiting messages. The quota is the application's: the
// runtime's own tasks (calls, releases of a departed peer) neither meet it nor count for it, since
// dropping one would lose a reply or a release that nobody repeats.
constexpr size_t kQueueLimit = 10000;

DWORD Now()
{
    using namespace std::chrono;
    return (DWORD)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Matches(const MSG& message, UINT filterMin, UINT filterMax)
{
    if (message.message == WM_QUIT) return true;
    if (filterMin == 0 && filterMax == 0) return true;
    return message.message >= filterMin && message.message <= filterMax;
}

// Work for the moment the thread would sleep; run, at the latest, as the thread ends.
struct SleepWork {
    std::vector<std::function<void()>> pending;
    ~SleepWork() { Run(); }
    void Run()
    {
        while (!pending.empty()) {
            std::vector<std::function<void()>> now;
            now.swap(pending);
            for (auto& work : now) work();
        }
    }
};
thread_local SleepWork t_sleepWork;
thread_local unsigned t_nestedWaits = 0;

struct Nested {
    Nested() { ++t_nestedWaits; }
    ~Nested() { --t_nestedWaits; }
};

}  // namespace

struct Watch {
    int socket;
    std::function<void()> readable;
    std::function<void()> abandoned;
};

class ThreadQueue {
public:
    ThreadQueue() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ThreadQueue()
    {
        if (wake >= 0) close(wake);
    }

    std::mutex lock;
    // Readable whenever something changed for the thread's waits: a message, a task, a reply.
    const int wake;
    // Whether the thread sleeps in poll, or is about to; set under the lock. Only then does a
    // change need the wake event: otherwise the thread looks at the queue before it sleeps.
    std::atomic<bool> polling{false};
    std::vector<Watch> watches;
    std::shared_ptr<BusyAlarm> alarm;
    // What a wait polls, shared so that a wait takes it without copying each watch.
    std::shared_ptr<const std::vector<Watch>> watched = std::make_shared<const std::vector<Watch>>();
    std::deque<MSG> messages;
    std::map<LPARAM, Task> tasks;
    LPARAM nextTask = 1;
    bool quitPending = false;
    int quitCode = 0;
    bool closed = false;

    // Takes the first message that passes the filter; the caller holds the lock.
    bool Take(MSG* out, UINT filterMin, UINT filterMax, bool remove)
    {
        for (auto it = messages.begin(); it != messages.end(); ++it) {
            if (!Matches(*it, filterMin, filterMax)) continue;
            *out = *it;
            if (remove) messages.erase(it);
            return true;
        }
        if (!quitPending) return false;
        *out = MSG{nullptr, WM_QUIT, (WPARAM)quitCode, 0, Now(), {0, 0}};
        if (remove) quitPending = false;
        return true;
    }

    // The caller holds the lock.
    void Changed()
    {
        if (!polling.load()) return;
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }

    // The caller holds the lock; the snapshot it returns must go after the lock, since its
    // watches may hold the last reference to what they watch.
    std::shared_ptr<const std::vector<Watch>> WatchesChanged()
    {
        auto old = std::move(watched);
        watched = std::make_shared<const std::vector<Watch>>(watches);
        Changed();
        return old;
    }

    // Polls the watched sockets once: waits for one of them or the wake event (or only looks,
    // when `block` is false). The caller holds `guard`, which is let go meanwhile.
    void PollWatches(std::unique_lock<std::mutex>& guard, bool block, int timeoutMs = -1)
    {
        if (block && !t_sleepWork.pending.empty()) {
            // Outside the lock; the caller looks at what it waits for again before it sleeps.
            guard.unlock();
            t_sleepWork.Run();
            guard.lock();
            return;
        }
        std::shared_ptr<const std::vector<Watch>> watching = watched;
        std::shared_ptr<BusyAlarm> ringing = block ? alarm : nullptr;
        if (block) polling = true;
        guard.unlock();
        std::vector<pollfd> sockets;
        sockets.reserve(1 + watching->size());
        sockets.push_back({wake, POLLIN, 0});
        for (const Watch& watch : *watching) sockets.push_back({watch.socket, POLLIN, 0});
        int ready = poll(sockets.data(), sockets.size(), block ? timeoutMs : 0);
        polling = false;
        if (ringing) ringing->Arm();
        if (ready > 0) {
            uint64_t drained;
            if (sockets[0].revents) (void)!read(wake, &drained, sizeof drained);
            for (size_t i = 1; i < sockets.size(); ++i)
                if (sockets[i].revents) (*watching)[i - 1].readable();
        }
        watching.reset();
        guard.lock();
    }

    // Waits until `ready` holds; the caller holds `guard`.
    template <class Ready>
    void WaitFor(std::unique_lock<std::mutex>& guard, Ready ready)
    {
        while (!ready()) PollWatches(guard, true);
    }

    // Pulls the first waiting task out of the queue, message and all; the caller holds the lock.
    Task TakeTask()
    {
        for (auto it = messages.begin(); it != messages.end(); ++it) {
            if (it->message != kTaskMessage || it->hwnd) continue;
            LPARAM id = it->lParam;
            messages.erase(it);
            auto task = tasks.find(id);
            if (task == tasks.end()) continue;
            Task found = std::move(task->second);
            tasks.erase(task);
            return found;
        }
        return nullptr;
    }
};

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

// Never destroyed: detached threads may still post while the process exits.
Registry& Queues()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Owns the thread's queue; when the thread ends, the queue closes and its tasks are abandoned.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (!queue) return;
        {
            Registry& registry = Queues();
            std::lock_guard<std::mutex> guard(registry.lock);
            registry.queues.erase(GetCurrentThreadId());
        }
        std::map<LPARAM, Task> abandoned;
        std::vector<Watch> orphans;
        std::shared_ptr<const std::vector<Watch>> watched;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            queue->closed = true;
            abandoned.swap(queue->tasks);
            orphans.swap(queue->watches);
            watched = std::exchange(queue->watched, std::make_shared<const std::vector<Watch>>());
            queue->messages.clear();
        }
        for (auto& entry : abandoned) entry.second(false);
        for (auto& watch : orphans) watch.abandoned();
        queue.reset();
    }
};
thread_local QueueHolder t_queue;

std::shared_ptr<ThreadQueue> Find(DWORD threadId)
{
    Registry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.queues.find(threadId);
    return it == registry.queues.end() ? nullptr : it->second;
}

ThreadQueue& Current()
{
    EnsureQueue();
    return *t_queue.queue;
}

bool Post(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, Task* task)
{
    auto queue = Find(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->closed) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    size_t tasks = queue->tasks.size();
    size_t own = queue->messages.size() > tasks ? queue->messages.size() - tasks : 0;
    if (!task && own >= kQueueLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    if (task) {
        lParam = queue->nextTask++;
        queue->tasks.emplace(lParam, std::move(*task));
    }
    queue->messages.push_back(MSG{nullptr, message, wParam, lParam, Now(), {0, 0}});
    queue->Changed();
    return true;
}

bool CheckArguments(LPMSG message, HWND window)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // There are no windows, only thread messages (a null window or -1).
    if (window && window != (HWND)(LONG_PTR)-1) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

void EnsureQueue()
{
    if (t_queue.queue) return;
    auto queue = std::make_shared<ThreadQueue>();
    Registry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.queues[GetCurrentThreadId()] = queue;
    t_queue.queue = std::move(queue);
}

bool PostTask(DWORD threadId, Task task)
{
    if (tarn::faults::Take(tarn::faults::Point::PostTask, nullptr)) return false;
    return Post(threadId, kTaskMessage, 0, 0, &task);
}

void BeforeSleeping(std::function<void()> work) { t_sleepWork.pending.push_back(std::move(work)); }

bool WatchSocket(DWORD threadId, int socket, std::function<void()> readable, std::function<void()> abandoned)
{
    auto queue = Find(threadId);
    if (!queue) return false;
    std::shared_ptr<const std::vector<Watch>> old;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (queue->closed) return false;
        queue->watches.push_back(Watch{socket, std::move(readable), std::move(abandoned)});
        old = queue->WatchesChanged();
    }
    return true;
}

void UnwatchSocket(DWORD threadId, int socket)
{
    auto queue = Find(threadId);
    if (!queue) return;
    std::vector<Watch> gone;
    std::shared_ptr<const std::vector<Watch>> old;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        for (auto it = queue->watches.begin(); it != queue->watches.end();) {
            if (it->socket != socket) {
                ++it;
                continue;
            }
            gone.push_back(std::move(*it));
            it = queue->watches.erase(it);
        }
        old = queue->WatchesChanged();
    }
    // What the watch held goes outside the queue's lock.
}

BusyAlarm::BusyAlarm(int intervalMs)
    : timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)), intervalMs_(intervalMs)
{
}

void BusyAlarm::Arm()
{
    if (!timer_ || armed_.exchange(true)) return;
    itimerspec after{};
    after.it_value.tv_sec = intervalMs_ / 1000;
    after.it_value.tv_nsec = (long)(intervalMs_ % 1000) * 1000000;
    timerfd_settime(timer_.Get(), 0, &after, nullptr);
}

void BusyAlarm::Ring()
{
    if (!timer_) return;
    armed_ = true;
    itimerspec now{};
    now.it_value.tv_nsec = 1;
    timerfd_settime(timer_.Get(), 0, &now, nullptr);
}

void BusyAlarm::Heard()
{
    uint64_t expirations;
    (void)!read(timer_.Get(), &expirations, sizeof expirations);
    armed_ = false;
}

bool SetBusyAlarm(DWORD threadId, std::shared_ptr<BusyAlarm> alarm)
{
    auto queue = Find(threadId);
    if (!queue) return false;
    std::shared_ptr<BusyAlarm> old;
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->closed) return false;
    old = std::exchange(queue->alarm, std::move(alarm));
    return true;
}

bool IsWaiting(DWORD threadId)
{
    auto queue = Find(threadId);
    return queue && queue->polling.load();
}

void ServeWatchedSockets()
{
    auto queue = t_queue.queue;
    if (!queue) return;
    std::unique_lock<std::mutex> guard(queue->lock);
    if (!queue->watches.empty()) queue->PollWatches(guard, false);
}

void RunPendingTasks()
{
    auto queue = t_queue.queue;
    if (!queue) return;
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            task = queue->TakeTask();
        }
        if (!task) return;
        task(true);
    }
}

ReplyWait::ReplyWait() : queue_(t_queue.queue) {}

void ReplyWait::Signal()
{
    if (queue_) {
        std::lock_guard<std::mutex> guard(queue_->lock);
        signalled_ = true;
        queue_->Changed();
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = true;
    done_.notify_all();
}

unsigned NestedWaits() { return t_nestedWaits; }

void ReplyWait::Wait()
{
    const std::atomic<int64_t> never{INT64_MAX};
    Wait(never);
}

namespace {

// Milliseconds until `deadline`, rounded up so that a wait never ends before it; -1 for never.
int MillisecondsUntil(int64_t deadline)
{
    if (deadline == INT64_MAX) return -1;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
    if (deadline <= now) return 0;
    const int64_t left = (deadline - now + 999999) / 1000000;
    return left > 60000 ? 60000 : (int)left;
}

}  // namespace

bool ReplyWait::Wait(const std::atomic<int64_t>& deadline)
{
    Nested nested;
    if (!queue_) {
        t_sleepWork.Run();
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (signalled_) return true;
            const int left = MillisecondsUntil(deadline.load());
            if (left == 0) return false;
            if (left < 0) done_.wait(guard);
            else done_.wait_for(guard, std::chrono::milliseconds(left));
        }
    }
    std::unique_lock<std::mutex> guard(queue_->lock);
    for (;;) {
        if (signalled_) return true;
        Task task = queue_->TakeTask();
        if (task) {
            guard.unlock();
            task(true);
            guard.lock();
            continue;
        }
        const int left = MillisecondsUntil(deadline.load());
        if (left == 0) return false;
        queue_->PollWatches(guard, true, left);
    }
}

void ReplyWait::Wake()
{
    if (queue_) {
        std::lock_guard<std::mutex> guard(queue_->lock);
        queue_->Changed();
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    done_.notify_all();
}

}  // namespace tarn::kernel

using tarn::kernel::Current;
using tarn::kernel::ThreadQueue;

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return tarn::kernel::Post(threadId, message, wParam, lParam, nullptr) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (!tarn::kernel::CheckArguments(message, window)) return -1;
    ThreadQueue& queue = Current();
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.WaitFor(guard, [&] { return queue.Take(message, filterMin, filterMax, true); });
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!tarn::kernel::CheckArguments(message, window)) return FALSE;
    ThreadQueue& queue = Current();
    std::unique_lock<std::mutex> guard(queue.lock);
    // Calls that wait on the thread's sockets become messages first.
    if (!queue.watches.empty()) queue.PollWatches(guard, false);
    return queue.Take(message, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// No keyboard, so nothing to translate.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message)
{
    if (!message || message->hwnd || message->message != tarn::kernel::kTaskMessage) return 0;
    tarn::kernel::Task task;
    {
        ThreadQueue& queue = Current();
        std::lock_guard<std::mutex> guard(queue.lock);
        auto it = queue.tasks.find(message->lParam);
        if (it == queue.tasks.end()) return 0;
        task = std::move(it->second);
        queue.tasks.erase(it);
    }
    task(true);
    return 0;
}

void PostQuitMessage(int exitCode)
{
    ThreadQueue& queue = Current();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.quitPending = true;
    queue.quitCode = exitCode;
    queue.Changed();
}
