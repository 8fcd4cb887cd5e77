/*
 * A CallWait takes over the deadline pending on its thread, lists itself with the thread if
 * cancellation is on, and blocks until the reply or the deadline. CoCancelCall finds another
 * thread through the registry and shortens the deadline of its innermost listed wait. CallDeadline
 * sets the pending deadline and puts the previous one back when it ends, so these objects must be
 * destroyed on their own thread, in reverse order of creation. The registry lock is let go before
 * a thread's own lock is taken.
 */
#include "com/call_wait.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarn::com {

// What CoCancelCall finds of a thread: whether it allows cancelling, and its waits.
struct ThreadCalls {
    std::mutex lock;
    // Enables less disables: after two enables, one disable still leaves cancelling allowed.
    int enabled = 0;
    std::vector<CallWait*> waits;  // innermost last
};

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadCalls>> threads;
};

// Never destroyed: threads may end while the process exits.
Registry& Threads()
{
    static Registry* registry = new Registry;
    return *registry;
}

// The thread's entry, made at its first CoEnableCallCancellation and gone with the thread.
struct Holder {
    std::shared_ptr<ThreadCalls> calls;
    DWORD threadId = 0;
    ~Holder()
    {
        if (!calls) return;
        Registry& registry = Threads();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.threads.erase(threadId);
    }
};
thread_local Holder t_holder;

ThreadCalls* Mine(bool make)
{
    // Without `make`, a thread that never enabled cancellation gets null and no entry is created.
    if (t_holder.calls || !make) return t_holder.calls.get();
    auto calls = std::make_shared<ThreadCalls>();
    t_holder.threadId = GetCurrentThreadId();
    {
        Registry& registry = Threads();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.threads[t_holder.threadId] = calls;
    }
    t_holder.calls = std::move(calls);
    return t_holder.calls.get();
}

// The deadline that CallDeadline puts on the thread's next calls.
struct ScopeDeadline {
    int64_t at = INT64_MAX;
    HRESULT result = RPC_E_TIMEOUT;
};
thread_local ScopeDeadline t_deadline;

}  // namespace

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CallWait::CallWait(kernel::ReplyWait& wait)
    : wait_(wait), deadline_(t_deadline.at), onDeadline_(t_deadline.result), outerDeadline_(t_deadline.at),
      outerResult_(t_deadline.result)
{
    // The calls that run while this one waits have deadlines of their own, if any.
    t_deadline = ScopeDeadline{};
    ThreadCalls* calls = Mine(false);
    if (!calls) return;
    std::lock_guard<std::mutex> guard(calls->lock);
    // A wait that begins with cancellation off stays unlisted, even if a call running inside it
    // enables cancellation.
    if (calls->enabled <= 0) return;
    calls->waits.push_back(this);
    calls_ = t_holder.calls;
}

CallWait::~CallWait()
{
    t_deadline = ScopeDeadline{outerDeadline_, outerResult_};
    if (!calls_) return;
    std::lock_guard<std::mutex> guard(calls_->lock);
    std::erase(calls_->waits, this);
}

HRESULT CallWait::Wait()
{
    if (wait_.Wait(deadline_)) return S_OK;
    // The clock tells the two endings apart. With a CallDeadline 5 s away, a cancel after 2 s
    // gives RPC_E_CALL_CANCELED; a cancel after 10 s leaves the 5 s deadline and its result in
    // force.
    return SteadyNow() >= cancelAt_.load() ? RPC_E_CALL_CANCELED : onDeadline_;
}

void CallWait::CancelAfter(ULONG seconds)
{
    const int64_t at = SteadyNow() + (int64_t)seconds * 1000000000;
    // Both times only move earlier, so a second cancel with more seconds changes nothing.
    // cancelAt_ is stored before deadline_, so a wait that ends by the shortened deadline also
    // sees the cancel.
    cancelAt_ = std::min(cancelAt_.load(), at);
    deadline_ = std::min(deadline_.load(), at);
    wait_.Wake();
}

CallDeadline::CallDeadline(DWORD milliseconds, HRESULT result)
    : outerDeadline_(t_deadline.at), outerResult_(t_deadline.result)
{
    // The earlier deadline wins and brings its own result: 2000 ms inside a scope with 500 ms left
    // keeps the outer time and outer result.
    t_deadline.at = std::min(outerDeadline_, SteadyNow() + (int64_t)milliseconds * 1000000);
    t_deadline.result = t_deadline.at == outerDeadline_ ? outerResult_ : result;
}

CallDeadline::~CallDeadline() { t_deadline = ScopeDeadline{outerDeadline_, outerResult_}; }

}  // namespace tarn::com

using tarn::com::ThreadCalls;

HRESULT CoEnableCallCancellation(LPVOID reserved)
{
    if (reserved) return E_INVALIDARG;
    ThreadCalls* calls = tarn::com::Mine(true);
    std::lock_guard<std::mutex> guard(calls->lock);
    ++calls->enabled;
    return S_OK;
}

HRESULT CoDisableCallCancellation(LPVOID reserved)
{
    if (reserved) return E_INVALIDARG;
    ThreadCalls* calls = tarn::com::Mine(false);
    if (!calls) return CO_E_CANCEL_DISABLED;
    std::lock_guard<std::mutex> guard(calls->lock);
    if (calls->enabled <= 0) return CO_E_CANCEL_DISABLED;
    --calls->enabled;
    return S_OK;
}

HRESULT CoCancelCall(DWORD threadId, ULONG timeoutSeconds)
{
    // Sharing ownership keeps the entry valid if its thread ends once the registry lock is
    // released.
    std::shared_ptr<ThreadCalls> calls;
    {
        tarn::com::Registry& registry = tarn::com::Threads();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.threads.find(threadId);
        if (it != registry.threads.end()) calls = it->second;
    }
    if (!calls) return CO_E_CANCEL_DISABLED;
    std::lock_guard<std::mutex> guard(calls->lock);
    if (calls->enabled <= 0) return CO_E_CANCEL_DISABLED;
    if (calls->waits.empty()) return RPC_E_CALL_COMPLETE;
    // The thread's lock is still held here, and ~CallWait needs it to unlist itself, so the wait
    // cannot go away during the call.
    calls->waits.back()->CancelAfter(timeoutSeconds);
    return S_OK;
}
