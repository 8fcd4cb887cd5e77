// tarnctl fetch: reads Launcher late-bound and asks what it got for its Text and Owner, by name.
// Those calls go straight to the process that shared the note.
#include <cstdio>

#include "Activation.h"
#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "LateBound.h"
#include "PeerText.h"
#include "RunningServers.h"
#include "Text.h"
#include "com/runtime_folder.h"
#include "platform/owners.h"

int RunFetch(const Arguments& args)
{
    if (!args.empty()) return FailUsage("fetch takes no arguments");
    ComApartment com;
    if (FAILED(com.Result())) return Fail("CoInitialize", com.Result());

    tarn::ComRef<IDispatch> launch;
    HRESULT hr = ActivateLaunch(IID_IDispatch, launch.ReceiveVoid());
    if (FAILED(hr)) return FailActivation(hr);

    VariantHolder stored;
    ExceptionRecord exception;
    hr = GetProperty(launch.Get(), u"Launcher", stored.Get(), &exception);
    if (FAILED(hr)) {
        FailDispatch("reading Launcher", hr, exception.Filled());
        std::string folder, problem;
        if (hr == DISP_E_EXCEPTION && SUCCEEDED(tarn::com::RuntimeFolder(&folder, &problem)))
            std::fprintf(stderr, "tarnctl: nothing is shared through the server of the runtime folder %s\n", folder.c_str());
        // The server answered, but could not hand on the note: its sharer ended without taking it back.
        if (hr == RPC_E_DISCONNECTED && LaunchServerRunning())
            std::fprintf(stderr, "tarnctl: the process that shared the note is gone; the server still holds its note\n");
        return kFailed;
    }
    if (stored->vt != VT_UNKNOWN && stored->vt != VT_DISPATCH) return Fail("reading Launcher", DISP_E_TYPEMISMATCH);
    if (!stored->punkVal) return Fail("reading Launcher", E_POINTER);
    tarn::ComRef<IDispatch> note;
    hr = stored->punkVal->QueryInterface(IID_IDispatch, note.ReceiveVoid());
    if (FAILED(hr)) return Fail("asking the shared object for IDispatch", hr);

    VariantHolder text, owner;
    ExceptionRecord textException, ownerException;
    hr = GetProperty(note.Get(), u"Text", text.Get(), &textException);
    if (FAILED(hr)) {
        FailDispatch("reading the note's Text", hr, textException.Filled());
        // The server still holds the note of a sharer that ended without taking it back.
        if (hr == RPC_E_DISCONNECTED)
            std::fprintf(stderr, "tarnctl: the process that shared the note is gone; the server still holds its note\n");
        return kFailed;
    }
    hr = GetProperty(note.Get(), u"Owner", owner.Get(), &ownerException);
    if (FAILED(hr)) return FailDispatch("reading the note's Owner", hr, ownerException.Filled());
    if (text->vt != VT_BSTR || owner->vt != VT_I4) return Fail("reading the note", DISP_E_TYPEMISMATCH);

    // The text is the sharer's: shown whole, NULs included, with nothing that acts on the terminal.
    ShownText shown = ShowPeerText(ToNarrow(text->bstrVal));
    std::printf("text: %s\nowner: %ld\n", shown.text.c_str(), static_cast<long>(owner->lVal));
    if (shown.escaped) std::fprintf(stderr, "tarnctl: the text holds control characters; they are shown escaped (\\n, \\xNN)\n");
    if (shown.cut)
        std::fprintf(stderr, "tarnctl: the text is %zu bytes long; only its first %zu are shown\n", shown.length,
                     shown.shownBytes);
    return 0;
}
