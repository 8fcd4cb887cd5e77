// --timeout SECONDS: no call that tarnctl makes waits longer for its answer. Built on call
// cancellation: a watcher thread cancels whatever call the main thread waits in, that many
// seconds after the call began. The command itself may run as long as it likes (share does).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system.h"

constexpr unsigned kDefaultTimeoutSeconds = 10;

class CallTimeout {
public:
    // On the thread whose calls it bounds.
    explicit CallTimeout(unsigned seconds);
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;
    ~CallTimeout();

    static unsigned Seconds() { return s_seconds; }

private:
    static inline unsigned s_seconds = kDefaultTimeoutSeconds;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_watcher;
};

// What tarnctl adds when a call went unanswered: how long it waited and how to wait longer.
// Returns true when `result` is such a failure.
bool ExplainUnanswered(HRESULT result);
