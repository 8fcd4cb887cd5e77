// The waits of a thread's calls to other processes, which another thread may cut short
// (CoCancelCall) and which a caller may bound (CallDeadline).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "com/com.h"
#include "kernel/thread_queue.h"

namespace tarn::com {

struct ThreadCalls;

// One call's wait on the calling thread; the innermost of a thread's waits is the one that
// CoCancelCall reaches.
class CallWait {
public:
    explicit CallWait(kernel::ReplyWait& wait);
    ~CallWait();
    CallWait(const CallWait&) = delete;
    CallWait& operator=(const CallWait&) = delete;

    // S_OK once the reply is in; RPC_E_CALL_CANCELED when cancelled; the CallDeadline's
    // result when its time ran out first.
    HRESULT Wait();
    // From CoCancelCall, under the thread's lock.
    void CancelAfter(ULONG seconds);

private:
    kernel::ReplyWait& wait_;
    std::shared_ptr<ThreadCalls> calls_;  // null when the thread has not enabled cancellation
    std::atomic<int64_t> deadline_;
    std::atomic<int64_t> cancelAt_{INT64_MAX};
    HRESULT onDeadline_;
    int64_t outerDeadline_;
    HRESULT outerResult_;
};

// While it lives, each call that the calling thread starts ends after `milliseconds` with
// `result`, if its reply has not come. Calls that run inside that call's wait (calls back into
// this thread) are not bounded by it.
class CallDeadline {
public:
    explicit CallDeadline(DWORD milliseconds, HRESULT result = RPC_E_TIMEOUT);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

private:
    int64_t outerDeadline_;
    HRESULT outerResult_;
};

// Now on the clock that the waits use, in nanoseconds.
int64_t SteadyNow();

}  // namespace tarn::com
