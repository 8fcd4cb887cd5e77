// tarnctl share TEXT: lends a note to every client of the server until SIGINT or SIGTERM.
#include <cstdio>

#include <unistd.h>

#include "Activation.h"
#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "Note.h"
#include "QuitOnSignal.h"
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

    std::printf("shared: %s\nowner: %d\n", args[0].c_str(), static_cast<int>(getpid()));
    std::fflush(stdout);

    // Calls to the note arrive through this loop until a signal posts WM_QUIT.
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);

    WithdrawNote(launch.Get(), note.Get());
    return 0;
}
