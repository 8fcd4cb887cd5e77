// SIGINT and SIGTERM, turned into WM_QUIT for the thread that made this object, so that its
// message loop ends the way a Windows program's does and everything after it runs.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/system.h"

class QuitOnSignal {
public:
    // Make it before any other thread exists: the blocked signals are inherited, so that none of
    // them reaches a thread that would die of it. They stay blocked after: a second signal while
    // the tool tidies up must not cut that short.
    QuitOnSignal();
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;
    ~QuitOnSignal();

    bool Ready() const { return m_signals >= 0 && m_stop >= 0; }
    // The signal that ended the loop, or 0.
    int Received() const { return m_received; }

private:
    void Watch(DWORD threadId);

    int m_signals = -1;  // signalfd
    int m_stop = -1;     // eventfd that ends the watch
    std::atomic<int> m_received{0};
    std::thread m_watcher;
};
