#include "com/class_table.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "com/activation/activation.h"
#include "com/activation/publisher.h"
#include "com/apartment.h"
#include "com/remote/marshal.h"
#include "base/faults.h"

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

// Other processes can reach it: registered for them, resumed, and not yet handed out once.
bool Published(const Registration& entry)
{
    return (entry.context & CLSCTX_LOCAL_SERVER) && !entry.used && !(entry.flags & REGCLS_SUSPENDED);
}

// Withdraws the record of `clsid` unless another registration of the process still serves it.
void WithdrawUnlessServed(REFCLSID clsid)
{
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const Registration& entry : table.entries) {
            if (entry.clsid == clsid && Published(entry)) return;
        }
    }
    activation::WithdrawClass(clsid);
}

}  // namespace

HRESULT GetRegisteredClassObject(DWORD cookie, REFIID iid, void** object)
{
    IUnknown* found = nullptr;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const Registration& entry : table.entries) {
            if (entry.cookie != cookie) continue;
            found = entry.object;
            found->AddRef();
            break;
        }
    }
    if (!found) return CLASS_E_CLASSNOTAVAILABLE;
    HRESULT hr = found->QueryInterface(iid, object);
    found->Release();
    return hr;
}

void RevokeClassObjectsOf(uint32_t apartment)
{
    std::vector<IUnknown*> released;
    std::vector<CLSID> withdrawn;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        std::erase_if(table.entries, [&](const Registration& entry) {
            if (entry.apartment != apartment) return false;
            released.push_back(entry.object);
            if (Published(entry)) withdrawn.push_back(entry.clsid);
            return true;
        });
    }
    for (const CLSID& clsid : withdrawn) WithdrawUnlessServed(clsid);
    for (IUnknown* object : released) object->Release();
}

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    bool singleUse = false;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        for (Registration& entry : table.entries) {
            if (entry.clsid != clsid || !Published(entry)) continue;
            singleUse = (entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
            entry.used = singleUse;
            found = entry.object;
            found->AddRef();
            break;
        }
    }
    if (!found) return CO_E_SERVER_STOPPING;
    // A single-use class object serves one client; the next activation starts another server.
    if (singleUse) WithdrawUnlessServed(clsid);
    HRESULT hr = found->QueryInterface(iid, object);
    found->Release();
    return hr;
}

std::vector<CLSID> PublishedClasses()
{
    std::vector<CLSID> classes;
    Table& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const Registration& entry : table.entries) {
        if (!Published(entry)) continue;
        if (std::find(classes.begin(), classes.end(), entry.clsid) == classes.end()) classes.push_back(entry.clsid);
    }
    return classes;
}

}  // namespace tarn::com

using namespace tarn::com;

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, LPDWORD cookie)
{
    if (cookie) *cookie = 0;
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CoRegisterClassObject, &code)) return (HRESULT)code;
    if (!ComInitialized()) return CO_E_NOTINITIALIZED;
    if (!classObject || !cookie) return E_INVALIDARG;
    DWORD answers = EffectiveContext(context, flags);
    if (!answers) return E_INVALIDARG;
    Registration entry{0, clsid, answers, flags, classObject, CurrentApartmentId(), false};
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const Registration& other : table.entries) {
            if (other.clsid == clsid && (other.context & answers) && !other.used) return CO_E_OBJISREG;
        }
        classObject->AddRef();
        entry.cookie = table.nextCookie++;
        if (table.nextCookie == 0) table.nextCookie = 1;
        table.entries.push_back(entry);
    }
    // Other processes find the class through its record; a class they cannot reach is not
    // registered for them at all.
    if (Published(entry)) {
        HRESULT hr = activation::PublishClass(clsid);
        if (FAILED(hr)) {
            CoRevokeClassObject(entry.cookie);
            return hr;
        }
    }
    *cookie = entry.cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    IUnknown* released = nullptr;
    bool published = false;
    CLSID clsid{};
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [&](const Registration& entry) { return entry.cookie == cookie; });
        if (it == table.entries.end()) return E_INVALIDARG;
        // A single-threaded apartment's class object is released on its own thread.
        if (it->apartment && it->apartment != CurrentApartmentId()) return RPC_E_WRONG_THREAD;
        released = it->object;
        published = Published(*it);
        clsid = it->clsid;
        table.entries.erase(it);
    }
    // Out of the table first: a client that still read the record is told the server is stopping.
    if (published) WithdrawUnlessServed(clsid);
    released->Release();
    return S_OK;
}

HRESULT CoResumeClassObjects()
{
    std::vector<CLSID> resumed;
    {
        Table& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        for (Registration& entry : table.entries) {
            if (!(entry.flags & REGCLS_SUSPENDED)) continue;
            entry.flags &= ~REGCLS_SUSPENDED;
            if (Published(entry)) resumed.push_back(entry.clsid);
        }
    }
    HRESULT result = S_OK;
    for (const CLSID& clsid : resumed) {
        HRESULT hr = activation::PublishClass(clsid);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!ComInitialized()) return CO_E_NOTINITIALIZED;
    IUnknown* direct = nullptr;
    DWORD cookie = 0;
    uint32_t apartment = 0;
    bool handedOut = false;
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
        if (!chosen && registered) return CLASS_E_CLASSNOTAVAILABLE;
        if (!chosen && !(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
        if (chosen) {
            handedOut = (chosen->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
            chosen->used = chosen->used || handedOut;
            cookie = chosen->cookie;
            apartment = chosen->apartment;
            if (apartment == 0 || apartment == CurrentApartmentId()) {
                direct = chosen->object;
                direct->AddRef();
            }
        }
    }
    // No class object of this process: the class's local server serves it.
    if (!cookie) return activation::GetClassObjectFromLocalServer(clsid, riid, object);
    if (handedOut) WithdrawUnlessServed(clsid);
    if (direct) {
        HRESULT hr = direct->QueryInterface(riid, object);
        direct->Release();
        return hr;
    }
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
    // A server at the end of its countdown may go between handing out its class object and the
    // CreateInstance call; asking once more finds a fresh one.
    for (int attempt = 0;; ++attempt) {
        IClassFactory* factory = nullptr;
        HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        hr = factory->CreateInstance(outer, riid, object);
        factory->Release();
        const bool serverWent = hr == RPC_E_DISCONNECTED || hr == CO_E_SERVER_STOPPING;
        if (attempt > 0 || !serverWent || !(context & CLSCTX_LOCAL_SERVER)) return hr;
    }
}
