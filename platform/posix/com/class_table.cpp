#include "com/class_table.h"

#include <mutex>
#include <vector>

#include "base/faults.h"
#include "com/apartment.h"
#include "com/remote/marshal.h"
#include "platform/owners.h"

namespace tarn::com {
namespace {

struct Registration {
    DWORD cookie;
    CLSID clsid;
    DWORD context;  // the contexts it answers, after the REGCLS rules
    DWORD flags;
    IUnknown* object;
    uint32_t apartment;  // 0: registered from the multithreaded apartment
    bool used;           // a single-use class object that has been handed out
};

struct Table {
    std::mutex lock;
    std::vector<Registration> entries;
    DWORD nextCookie = 1;
};

Table& Classes()
{
    static Table* table = new Table;
    return *table;
}

// The contexts a registration answers, or 0 when the combination is not allowed.
DWORD EffectiveContext(DWORD context, DWORD flags)
{
    const DWORD servers = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
    if (context == 0 || (context & ~servers) != 0) return 0;
    switch (flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) {
    case REGCLS_SINGLEUSE:
        return context == CLSCTX_LOCAL_SERVER ? context : 0;
    case REGCLS_MULTIPLEUSE:
        return context & CLSCTX_LOCAL_SERVER ? servers : context;
    case REGCLS_MULTI_SEPARATE:
        return context;
    default:
        return 0;
    }
}

}  // namespace

HRESULT GetRegisteredClassObject(DWORD cookie, REFIID iid, void** object)
{
    ComRef<IUnknown> found;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const Registration& entry : table.entries) {
            if (entry.cookie != cookie) continue;
            entry.object->AddRef();
            found.Reset(entry.object);
            break;
        }
    }
    if (!found) return CLASS_E_CLASSNOTAVAILABLE;
    return found->QueryInterface(iid, object);
}

void RevokeClassObjectsOf(uint32_t apartment)
{
    std::vector<IUnknown*> released;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        std::erase_if(table.entries, [&](const Registration& entry) {
            if (entry.apartment != apartment) return false;
            released.push_back(entry.object);
            return true;
        });
    }
    for (IUnknown* object : released) object->Release();
}

}  // namespace tarn::com

using namespace tarn::com;
using tarn::ComRef;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie)
{
    if (cookie) *cookie = 0;
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CoRegisterClassObject, &code)) return (HRESULT)code;
    if (!ComInitialized()) return CO_E_NOTINITIALIZED;
    if (!classObject || !cookie) return E_INVALIDARG;
    DWORD answers = EffectiveContext(context, flags);
    if (!answers) return E_INVALIDARG;
    Table& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const Registration& entry : table.entries) {
        if (entry.clsid == clsid && (entry.context & answers) && !entry.used) return CO_E_OBJISREG;
    }
    classObject->AddRef();
    Registration entry{table.nextCookie++, clsid, answers, flags, classObject, CurrentApartmentId(), false};
    if (table.nextCookie == 0) table.nextCookie = 1;
    table.entries.push_back(entry);
    *cookie = entry.cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    ComRef<IUnknown> released;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [&](const Registration& entry) { return entry.cookie == cookie; });
        if (it == table.entries.end()) return E_INVALIDARG;
        // A single-threaded apartment's class object is released on its own thread.
        if (it->apartment && it->apartment != CurrentApartmentId()) return RPC_E_WRONG_THREAD;
        released.Reset(it->object);
        table.entries.erase(it);
    }
    return S_OK;
}

HRESULT CoResumeClassObjects()
{
    Table& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    for (Registration& entry : table.entries) entry.flags &= ~REGCLS_SUSPENDED;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!ComInitialized()) return CO_E_NOTINITIALIZED;
    ComRef<IUnknown> direct;
    DWORD cookie = 0;
    uint32_t apartment = 0;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        bool registered = false;
        Registration* chosen = nullptr;
        for (Registration& entry : table.entries) {
            if (entry.clsid != clsid || !(entry.context & context)) continue;
            registered = true;
            if (entry.used || (entry.flags & REGCLS_SUSPENDED)) continue;
            chosen = &entry;
            break;
        }
        if (!chosen) return registered ? CLASS_E_CLASSNOTAVAILABLE : REGDB_E_CLASSNOTREG;
        if ((chosen->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) chosen->used = true;
        cookie = chosen->cookie;
        apartment = chosen->apartment;
        if (apartment == 0 || apartment == CurrentApartmentId()) {
            chosen->object->AddRef();
            direct.Reset(chosen->object);
        }
    }
    if (direct) return direct->QueryInterface(riid, object);
    // Another apartment's class object: its activator hands out a reference that
    // comes back here as a proxy.
    Request request;
    request.apartment = apartment;
    request.iid = IID_IUnknown;
    {
        CallWriter in(&request.arguments, Side::Caller, kFreeThreaded);
        in.U32(cookie);
        in.Guid(riid);
    }
    Reply reply;
    HRESULT hr = ChannelTo(apartment)->Deliver(request, &reply);
    if (FAILED(hr)) return hr;
    if (FAILED(reply.result)) return reply.result;
    CallReader out(reply.results, Side::Caller, 0);
    return out.Interface(riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    ComRef<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.ReceiveVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, riid, object);
}
