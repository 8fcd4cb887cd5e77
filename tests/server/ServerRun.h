// Runs the server's entry on a thread of the test process, with a module of its own, and tells
// when and how that run ended. Clients act from other threads, as other processes would.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "launch/Identifiers.h"
#include "platform/system.h"
#include "server/ClassTable.h"
#include "server/WinMain.h"
#include "tests/server/ModuleScope.h"
#include "tests/support/patience.h"

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class ServerRun {
public:
    ServerRun(std::string commandLine, DWORD countdownMs, DWORD pauseMs) : m_commandLine(std::move(commandLine))
    {
        m_module->SetTimingsForTest(countdownMs, pauseMs);
        // The cookie outlives a run on purpose; a new run must not mistake it for its own.
        ClassTable[0].registerCookie = 0;
        m_ended = m_endedPromise.get_future();
        m_thread = std::thread([this] {
            m_exitCode = RunServer(nullptr, m_commandLine.c_str(), TarnLauncherServer());
            m_endedAt = Clock::now();
            m_endedPromise.set_value();
        });
    }
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;
    ~ServerRun()
    {
        if (!Ended(Millis(0))) Quit();
        m_thread.join();
    }

    CExeModule& Module() const { return *m_module; }

    // Waits until the class object is registered.
    bool WaitPublished(Millis limit = Millis(10000)) const
    {
        return Eventually([] { return ClassTable[0].registerCookie != 0; }, limit);
    }

    // Waits until the entry is about to serve: the main thread's id is known.
    bool WaitStarted(Millis limit = Millis(10000)) const
    {
        return Eventually([this] { return m_module->m_dwMainThreadId != 0; }, limit);
    }

    bool Ended(Millis limit) const { return m_ended.wait_for(limit) == std::future_status::ready; }
    Clock::time_point EndedAt() const { return m_endedAt; }
    int ExitCode() const { return m_exitCode; }

    // Ends the loop from outside, for runs whose idle monitor never will.
    void Quit()
    {
        WaitStarted();
        // The queue exists once the entry has entered its apartment; retry until it does.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (PostThreadMessageA(m_module->m_dwMainThreadId, WM_QUIT, 0, 0)) return;
            std::this_thread::sleep_for(Millis(2));
        }
    }

private:
    ModuleScope m_module;
    std::string m_commandLine;
    std::promise<void> m_endedPromise;
    std::future<void> m_ended;
    std::atomic<int> m_exitCode{-1};
    Clock::time_point m_endedAt;
    std::thread m_thread;
};

// Runs f on a thread of its own that has entered an apartment, as a client process would.
template <typename F>
void AsClient(F&& f)
{
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        f();
        CoUninitialize();
    }).join();
}

// One client that creates the Launch object and lets it go again.
inline HRESULT CreateAndRelease()
{
    HRESULT hr = E_FAIL;
    AsClient([&] {
        IUnknown* launch = nullptr;
        hr = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&launch));
        if (launch) launch->Release();
    });
    return hr;
}

// LockServer through the class object, from a client thread.
inline HRESULT LockServerFromClient(BOOL lock)
{
    HRESULT hr = E_FAIL;
    AsClient([&] {
        IClassFactory* factory = nullptr;
        hr = CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) hr = factory->LockServer(lock);
        if (factory) factory->Release();
    });
    return hr;
}
