#include "CallTimeout.h"

#include <signal.h>

#include <chrono>
#include <cstdio>

CallTimeout::CallTimeout(unsigned seconds)
{
    s_seconds = seconds;
    if (FAILED(CoEnableCallCancellation(nullptr))) return;
    const DWORD caller = GetCurrentThreadId();
    // A call seen waiting is cancelled `seconds` after it was first seen; asking again for the
    // same call changes nothing, so the watcher need not tell the calls apart.
    // Signals are the main thread's business (share quits on SIGINT and SIGTERM): the watcher
    // starts with all of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    m_watcher = std::thread([this, caller, seconds] {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stop) {
            CoCancelCall(caller, seconds);
            // Woken at once at the end, so that no command waits out a pause on its way out.
            m_wake.wait_for(hold, std::chrono::milliseconds(20), [this] { return m_stop; });
        }
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

CallTimeout::~CallTimeout()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_watcher.joinable()) m_watcher.join();
    CoDisableCallCancellation(nullptr);
}

bool ExplainUnanswered(HRESULT result)
{
    if (result != RPC_E_CALL_CANCELED && result != RPC_E_TIMEOUT) return false;
    std::fprintf(stderr, "tarnctl: no answer within %u s; --timeout SECONDS waits longer\n", CallTimeout::Seconds());
    return true;
}
