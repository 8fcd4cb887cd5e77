#include "server/ExeModule.h"

namespace {

// Held only around one SetEvent or one hand-over of the handle, so a spin with yields is
// cheaper than a lock that could itself fail to be created.
class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& busy) : m_busy(busy)
    {
        while (m_busy.test_and_set(std::memory_order_acquire)) Sleep(0);
    }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
    ~SpinGuard() { m_busy.clear(std::memory_order_release); }

private:
    std::atomic_flag& m_busy;
};

}  // namespace

LONG CExeModule::UnlockModule()
{
    const LONG count = CModule::UnlockModule();
    if (count == 0) {
        m_bRecentActivity = true;
        SignalIdle();
    }
    return count;
}

void CExeModule::StartIdleCountdown()
{
    m_bRecentActivity = true;
    SignalIdle();
}

// A late client may be released on the main thread while the monitor closes the event; the
// guard makes sure a handle is never signalled once it is closed (handles get reused).
void CExeModule::SignalIdle()
{
    SpinGuard guard(m_idleEventBusy);
    if (m_hIdleEvent) SetEvent(m_hIdleEvent);
}

HANDLE CExeModule::TakeIdleEvent()
{
    SpinGuard guard(m_idleEventBusy);
    HANDLE event = m_hIdleEvent;
    m_hIdleEvent = nullptr;
    return event;
}

void CExeModule::EndIdleMonitoring()
{
    m_monitorEnding = true;
    SignalIdle();
    // The monitor wakes at once; the bound only keeps a lost wake-up from hanging the exit.
    for (int waited = 0; waited < 5000; ++waited) {
        {
            SpinGuard guard(m_idleEventBusy);
            if (!m_hIdleEvent) return;
        }
        Sleep(1);
    }
}

bool CExeModule::BeginIdleMonitoring()
{
    m_monitorEnding = false;
    m_hIdleEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_hIdleEvent) return false;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CExeModule::IdleMonitorProc, this, 0, &threadId);
    if (!thread) {
        // No monitor will ever close the event; taking it first keeps SignalIdle off it.
        CloseHandle(TakeIdleEvent());
        return false;
    }
    // Detached: nobody waits for the monitor.
    CloseHandle(thread);
    return true;
}

DWORD WINAPI CExeModule::IdleMonitorProc(LPVOID parameter)
{
    CExeModule& module = *static_cast<CExeModule*>(parameter);
    // Only this thread closes the event, so its own copy stays valid until then.
    HANDLE idle = module.m_hIdleEvent;
    for (;;) {
        WaitForSingleObject(idle, INFINITE);
        if (module.m_monitorEnding) break;
        // Every fall to 0 during the countdown starts it over.
        do {
            module.m_bRecentActivity = false;
        } while (WaitForSingleObject(idle, module.m_idleCountdownMs) == WAIT_OBJECT_0 && !module.m_monitorEnding);
        if (module.m_monitorEnding) break;
        // A fall to 0 just after the timeout left the flag set and a signal pending.
        if (!module.m_bRecentActivity && module.m_lockCount == 0) break;
    }
    const bool ending = module.m_monitorEnding;
    const DWORD mainThread = module.m_dwMainThreadId;
    // The module may be gone once the event is taken.
    CloseHandle(module.TakeIdleEvent());
    if (!ending) PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    return 0;
}

void CExeModule::SetTimingsForTest(DWORD idleCountdownMs, DWORD teardownPauseMs)
{
    m_idleCountdownMs = idleCountdownMs;
    m_teardownPauseMs = teardownPauseMs;
}
