// tarnctl fetch: reads Launcher late-bound and asks what it got for its Text and Owner, by name.
// Those calls go straight to the process that shared the note.
#include <cstdio>

#include "Activation.h"
#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "LateBound.h"
#include "Text.h"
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
    if (FAILED(hr)) return FailDispatch("reading Launcher", hr, exception.Filled());
    if (stored->vt != VT_UNKNOWN && stored->vt != VT_DISPATCH) return Fail("reading Launcher", DISP_E_TYPEMISMATCH);
    if (!stored->punkVal) return Fail("reading Launcher", E_POINTER);
    tarn::ComRef<IDispatch> note;
    hr = stored->punkVal->QueryInterface(IID_IDispatch, note.ReceiveVoid());
    if (FAILED(hr)) return Fail("asking the shared object for IDispatch", hr);

    VariantHolder text, owner;
    ExceptionRecord textException, ownerException;
    hr = GetProperty(note.Get(), u"Text", text.Get(), &textException);
    if (FAILED(hr)) return FailDispatch("reading the note's Text", hr, textException.Filled());
    hr = GetProperty(note.Get(), u"Owner", owner.Get(), &ownerException);
    if (FAILED(hr)) return FailDispatch("reading the note's Owner", hr, ownerException.Filled());
    if (text->vt != VT_BSTR || owner->vt != VT_I4) return Fail("reading the note", DISP_E_TYPEMISMATCH);

    std::printf("text: %s\nowner: %ld\n", ToNarrow(text->bstrVal).c_str(), static_cast<long>(owner->lVal));
    return 0;
}
