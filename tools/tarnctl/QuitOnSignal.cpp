/*
 * Blocks SIGINT and SIGTERM in the constructing thread and has a watcher thread read them from a
 * signalfd and post WM_QUIT back. The destructor wakes the watcher through an eventfd and joins it
 * before closing the descriptors, since Watch polls both.
 */
#include "QuitOnSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

QuitOnSignal::QuitOnSignal()
{
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    m_signals = signalfd(-1, &quit, SFD_CLOEXEC);
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (!Ready()) return;
    // The queue must exist before a signal can be posted to it.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    m_watcher = std::thread(&QuitOnSignal::Watch, this, GetCurrentThreadId());
}

QuitOnSignal::~QuitOnSignal()
{
    if (m_watcher.joinable()) {
        uint64_t one = 1;
        ssize_t written = write(m_stop, &one, sizeof one);
        (void)written;
        m_watcher.join();
    }
    if (m_signals >= 0) close(m_signals);
    if (m_stop >= 0) close(m_stop);
}

void QuitOnSignal::Watch(DWORD threadId)
{
    pollfd waits[] = {{m_signals, POLLIN, 0}, {m_stop, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) continue;
        // Tested first, so that a signal pending during destruction posts nothing more.
        if (waits[1].revents) return;
        signalfd_siginfo info;
        if (read(m_signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        // Stored before the post, so that Received() is already set when the loop sees WM_QUIT.
        m_received = static_cast<int>(info.ssi_signo);
        PostThreadMessageA(threadId, WM_QUIT, 0, 0);
    }
}
