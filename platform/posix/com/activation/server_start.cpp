#include "com/activation/server_start.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/file_descriptor.h"
#include "com/activation/class_registry.h"
#include "com/activation/command_line.h"
#include "com/activation/deadlines.h"
#include "com/activation/server_process.h"
#include "com/activation/start_report.h"
#include "com/com.h"

namespace tarn::com::activation {
namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(HRESULT hr)
{
    char text[12];
    snprintf(text, sizeof text, "%08X", (unsigned)hr);
    return text;
}


// How long a started server has to say that its record is in place before the folder is
// watched for it: a server of this runtime says so at once.
constexpr std::chrono::milliseconds kReportFirst{10};

// Records arriving in the runtime folder, for a server that does not say when its record is in
// place; without inotify the wait falls back to its tick.
struct FolderWatch {
    FileDescriptor fd;
    bool tried = false;
    void Start(const std::string& folder)
    {
        if (tried) return;
        tried = true;
        fd.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (fd && inotify_add_watch(fd.Get(), folder.c_str(), IN_MOVED_TO | IN_CREATE) < 0) fd.Reset();
    }
    void Drain() const
    {
        char events[4096];
        while (fd && read(fd.Get(), events, sizeof events) > 0) {
        }
    }
};

// Whichever comes first: the record, the server's report that it cannot publish, or its exit.
HRESULT WaitForPublication(const std::string& folder, REFCLSID clsid, const ServerProcess& server,
                           const Publication* passOver, Publication* record)
{
    const DWORD limit = CurrentDeadlines().serverStartMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    int report = server.StartReportDescriptor();
    // A server of this runtime says on its report when a record is in place; one of an earlier
    // build does not, and the folder is watched for it once it has had a while to say so. A
    // start that reports needs no watch, whose end waits for the kernel to retire it (0.2 ms
    // and more, in the middle of the activation).
    FolderWatch watch;
    auto watchFrom = report < 0 ? Clock::now() : Clock::now() + kReportFirst;
    std::string heard;
    for (;;) {
        // Before looking, so that no record arrives unseen between the look and the watch.
        if (Clock::now() >= watchFrom) watch.Start(folder);
        if (FindLivePublication(folder, clsid, passOver, record)) return S_OK;
        StartReport said = StartReport::Nothing;
        if (report >= 0) {
            HRESULT failure = S_OK;
            std::string reason;
            said = ReadStartReport(report, &heard, &failure, &reason);
            if (said == StartReport::Failed) {
                SetErrorText("the server " + std::to_string(server.Pid()) + " that was started for this class could not "
                             "publish it: " + SystemText(failure) + " (0x" + Hex(failure) + "): " + reason);
                return CO_E_SERVER_EXEC_FAILURE;
            }
            if (said == StartReport::Closed) {
                report = -1;
                watchFrom = Clock::now();
                continue;
            }
        }
        if (server.HasExited()) {
            if (FindLivePublication(folder, clsid, passOver, record)) return S_OK;
            SetErrorText("the server " + std::to_string(server.Pid()) + " that was started for this class ended "
                         "without publishing it");
            return CO_E_SERVER_EXEC_FAILURE;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            SetErrorText("the server " + std::to_string(server.Pid()) + " that was started for this class did not "
                         "publish it within " + std::to_string(limit) + " ms");
            return CO_E_SERVER_EXEC_FAILURE;
        }
        pollfd events[3] = {{server.ExitDescriptor(), POLLIN, 0}, {watch.fd.Get(), POLLIN, 0}, {report, POLLIN, 0}};
        // The tick covers a kernel without pidfds or inotify. A record in place is looked at
        // without waiting (it may be another class's).
        long long wait = std::min<long long>(left, 100);
        if (!watch.tried)
            wait = std::min<long long>(
                wait, std::chrono::ceil<std::chrono::milliseconds>(watchFrom - Clock::now()).count());
        poll(events, 3, said == StartReport::Published ? 0 : (int)std::max<long long>(wait, 0));
        watch.Drain();
    }
}

}  // namespace

void SetServerStartLimit(DWORD milliseconds)
{
    Deadlines deadlines = CurrentDeadlines();
    deadlines.serverStartMs = milliseconds;
    SetDeadlines(deadlines);
}

DWORD ServerStartLimit()
{
    return CurrentDeadlines().serverStartMs;
}

HRESULT StartLocalServer(const std::string& folder, REFCLSID clsid, const Publication* passOver,
                         Publication* published)
{
    std::string command;
    HRESULT hr = LocalServerCommand(clsid, &command);
    if (FAILED(hr)) return hr;
    std::vector<std::string> arguments = SplitCommandLine(command);
    arguments.push_back("-Embedding");
    ServerProcess server;
    hr = server.Start(arguments, ServerEnvironment(folder));
    if (FAILED(hr)) return hr;
    return WaitForPublication(folder, clsid, server, passOver, published);
}

}  // namespace tarn::com::activation
