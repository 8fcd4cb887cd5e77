// Class objects as the process's callers see them: the class table, composed with publishing
// to other processes and with activation of a class that another process serves.
#include <mutex>

#include "base/faults.h"
#include "com/activation/activation.h"
#include "com/activation/publisher.h"
#include "com/apartment.h"
#include "com/class_table.h"
#include "com/remote/marshal.h"

using namespace tarn::com;

namespace {

// Other processes find a class through its record; a class they cannot reach is not
// registered for them at all.
HRESULT Publish(REFCLSID clsid)
{
    static std::once_flag once;
    std::call_once(once, [] { SetClassWithdrawal(&activation::WithdrawClass); });
    return activation::PublishClass(clsid);
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie)
{
    if (cookie) *cookie = 0;
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CoRegisterClassObject, &code)) return (HRESULT)code;
    if (!ComInitialized()) return CO_E_NOTINITIALIZED;
    if (!classObject || !cookie) return E_INVALIDARG;
    DWORD registered = 0;
    bool published = false;
    HRESULT hr = AddClassObject(clsid, classObject, context, flags, CurrentApartmentId(), &registered, &published);
    if (FAILED(hr)) return hr;
    if (published) {
        hr = Publish(clsid);
        if (FAILED(hr)) {
            RemoveClassObject(registered, CurrentApartmentId());
            return hr;
        }
    }
    *cookie = registered;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) { return RemoveClassObject(cookie, CurrentApartmentId()); }

HRESULT CoResumeClassObjects()
{
    HRESULT result = S_OK;
    for (const CLSID& clsid : ResumeClassObjects()) {
        HRESULT hr = Publish(clsid);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

namespace {

// The class object as CoGetClassObject gives it; or, given `instance` and a class that only
// another process serves, the instance that its class object makes there, asked for in one
// exchange with no class object coming here (*made then says so).
HRESULT ClassObjectOrInstance(REFCLSID clsid, DWORD context, REFIID riid, LPVOID* object, const IID* instance,
                              bool* made)
{
    if (made) *made = false;
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!ComInitialized()) return CO_E_NOTINITIALIZED;
    FoundClassObject found;
    HRESULT hr = FindClassObject(clsid, context, CurrentApartmentId(), &found);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        if (!(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
        // No class object of this process: the class's local server serves it.
        if (instance) {
            hr = activation::CreateInstanceFromLocalServer(clsid, *instance, object);
            if (SUCCEEDED(hr)) *made = true;
            // A server of an earlier build knows only the class object, and answers that it has
            // no such interface; its class object is asked for then.
            if (hr != E_NOINTERFACE) return hr;
        }
        return activation::GetClassObjectFromLocalServer(clsid, riid, object);
    }
    if (found.direct) {
        hr = found.direct->QueryInterface(riid, object);
        found.direct->Release();
        return hr;
    }
    // Another apartment's class object: its activator hands out a reference that
    // comes back here as a proxy.
    Request request;
    request.apartment = found.apartment;
    request.iid = IID_IUnknown;
    {
        CallWriter in(&request.arguments, Side::Caller, kFreeThreaded);
        in.U32(found.cookie);
        in.Guid(riid);
    }
    Reply reply;
    hr = ChannelTo(found.apartment)->Deliver(request, &reply);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.result)) return reply.result;
    CallReader out(reply.results, Side::Caller, 0);
    return out.Interface(riid, object);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object)
{
    return ClassObjectOrInstance(clsid, context, riid, object, nullptr, nullptr);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    // A server at the end of its countdown may go between handing out its class object and the
    // CreateInstance call; asking once more finds a fresh one.
    for (int attempt = 0;; ++attempt) {
        void* got = nullptr;
        bool made = false;
        HRESULT hr = ClassObjectOrInstance(clsid, context, IID_IClassFactory, &got, outer ? nullptr : &riid, &made);
        if (FAILED(hr)) return hr;
        if (made) {
            *object = got;
            return hr;
        }
        auto* factory = static_cast<IClassFactory*>(got);
        hr = factory->CreateInstance(outer, riid, object);
        factory->Release();
        const bool serverWent = hr == RPC_E_DISCONNECTED || hr == CO_E_SERVER_STOPPING;
        if (attempt > 0 || !serverWent || !(context & CLSCTX_LOCAL_SERVER)) return hr;
    }
}
