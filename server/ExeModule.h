// The server's module: the lock count that keeps the process alive, and the idle monitor that
// ends the message loop once nobody has needed the server for a whole countdown.
#pragma once

#include <atomic>

#include "platform/system.h"
#include "server/Module.h"

class CExeModule : public CModule {
public:
    CExeModule() = default;

    // Signals the idle monitor when the count reaches exactly 0.
    LONG UnlockModule() override;
    HRESULT PutModuleReplacements(IRegistrarBase* registrar) override;

    // Creates the idle event and starts the detached monitor thread.
    bool BeginIdleMonitoring();
    static DWORD WINAPI IdleMonitorProc(LPVOID module);
    // Starts a countdown as a fall of the lock count to 0 would, for a server whose first
    // client may never come.
    void StartIdleCountdown();
    // Ends the monitor, if it still runs, without a quit message, and returns once it has let
    // go of the module: a loop ended otherwise must not leave it waiting on a module that goes.
    void EndIdleMonitoring();

    // Registration: scripts from the executable's resources and the type library.
    HRESULT RunRegistryScript(UINT resourceId, bool doRegister);
    HRESULT RegisterModule();
    HRESULT UnregisterModule();

    // Tests only: a shorter idle countdown and pause before tear-down. Set before serving.
    void SetTimingsForTest(DWORD idleCountdownMs, DWORD teardownPauseMs);
    DWORD TeardownPauseMs() const { return m_teardownPauseMs; }

    DWORD m_dwMainThreadId = 0;
    HANDLE m_hIdleEvent = nullptr;
    std::atomic<bool> m_bRecentActivity{false};

private:
    void SignalIdle();
    HANDLE TakeIdleEvent();

    DWORD m_idleCountdownMs = 5000;
    DWORD m_teardownPauseMs = 1000;
    // Keeps a signal and the monitor's close of the idle event apart.
    std::atomic_flag m_idleEventBusy;
    std::atomic<bool> m_monitorEnding{false};
};

// The process's module as the server sees it.
inline CExeModule& TheModule() { return *static_cast<CExeModule*>(g_pModule); }
