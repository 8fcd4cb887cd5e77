// tarnctl share TEXT: lends a note to every client of the server until SIGINT or SIGTERM.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "Activation.h"
#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "Note.h"
#include "QuitOnSignal.h"
#include "com/activation/publication.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/owners.h"

namespace {

bool SameObject(IUnknown* a, IUnknown* b)
{
    tarn::ComRef<IUnknown> first, second;
    if (FAILED(a->QueryInterface(IID_IUnknown, first.ReceiveVoid()))) return false;
    if (FAILED(b->QueryInterface(IID_IUnknown, second.ReceiveVoid()))) return false;
    return first.Get() == second.Get();
}

// Posts a message to the sharing thread every so often, so that it looks after the server
// between the calls it serves.
class Heartbeat {
public:
    static constexpr UINT kMessage = WM_USER + 1;

    Heartbeat() : m_thread(GetCurrentThreadId()), m_beat([this] { Beat(); }) {}
    ~Heartbeat()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_beat.join();
    }

private:
    void Beat()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_stopped.wait_for(guard, std::chrono::seconds(2), [this] { return m_stop; }))
            PostThreadMessageA(m_thread, kMessage, 0, 0);
    }

    DWORD m_thread;
    std::mutex m_lock;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_beat;
};

// The pid of the server that publishes the class now, or 0.
pid_t ServerPid()
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(kLaunchProgId, &clsid))) return 0;
    for (const auto& record : tarn::com::activation::ListPublications())
        if (record.clsid == clsid) return record.pid;
    return 0;
}

// The server answers get_Launcher with S_OK or its empty-Launcher error; anything else is the
// way to it failing.
bool ServerLost(HRESULT result) { return FAILED(result) && result != MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, 1); }

// Another process may have shared since; its note stays.
void WithdrawNote(ILaunch* launch, INote* note)
{
    tarn::ComRef<IUnknown> held;
    HRESULT hr = launch->get_Launcher(held.Receive());
    if (FAILED(hr)) {
        tarn::ComRef<IErrorInfo> discarded;
        GetErrorInfo(0, discarded.Receive());
        return;
    }
    if (held && SameObject(held.Get(), note)) launch->put_Launcher(nullptr);
}

}  // namespace

int RunShare(const Arguments& args)
{
    if (args.size() != 1) return FailUsage("share needs one TEXT");
    QuitOnSignal quit;
    if (!quit.Ready()) return Fail("watching for SIGINT and SIGTERM", HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    ComApartment com;
    if (FAILED(com.Result())) return Fail("CoInitialize", com.Result());

    tarn::ComRef<INote> note;
    HRESULT hr = CreateNote(args[0], note.Receive());
    if (FAILED(hr)) return Fail("making the note", hr);
    tarn::ComRef<ILaunch> launch;
    hr = ActivateLaunch(IID_ILaunch, launch.ReceiveVoid());
    if (FAILED(hr)) return FailActivation(hr);
    hr = launch->put_Launcher(note.Get());
    if (FAILED(hr)) return Fail("storing the note into Launcher", hr);

    // Known before anyone is told of the note: the server may be gone by the time they look.
    pid_t server = ServerPid();
    std::printf("shared: %s\nowner: %d\n", args[0].c_str(), static_cast<int>(getpid()));
    std::fflush(stdout);
    std::fprintf(stderr, "tarnctl: sharing through the server (pid %d); Ctrl-C stops it\n", static_cast<int>(server));

    // Calls to the note arrive through this loop until a signal posts WM_QUIT.
    Heartbeat heartbeat;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message != Heartbeat::kMessage) {
            DispatchMessageA(&message);
            continue;
        }
        tarn::ComRef<IUnknown> held;
        HRESULT result = launch->get_Launcher(held.Receive());
        tarn::ComRef<IErrorInfo> discarded;
        GetErrorInfo(0, discarded.Receive());
        if (ServerLost(result)) {
            std::fprintf(stderr, "tarnctl: the server (pid %d) is gone, or the connection to it was lost (0x%08X %s); "
                                 "the note is no longer shared\n",
                         static_cast<int>(server), static_cast<unsigned>(result), Meaning(result).c_str());
            return kFailed;
        }
    }

    WithdrawNote(launch.Get(), note.Get());
    return 0;
}
