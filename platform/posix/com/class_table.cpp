/*
 * Keeps the registered class objects in one locked list and decides which callers each of them
 * answers. A registration enters through AddClassObject, is handed out by the lookups, and leaves
 * through RemoveClassObject or RevokeClassObjectsOf, which give back the table's reference.
 * Whether other processes can reach an entry is worked out from its context, flags and `used`
 * mark; when an entry stops being reachable, the withdrawal callback runs unless another entry
 * still serves the class. QueryInterface, Release and that callback are called with the table
 * unlocked, since they run code outside the table.
 */
#include "com/class_table.h"

#include "base/lock_order.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tarn::com {
namespace {

// One registered class object; the entry owns one reference to `object` until it is erased.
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
    tarn::RankedMutex lock{tarn::LockRank::ClassTable};
    std::vector<Registration> entries;
    DWORD nextCookie = 1;
};

// While this is null, withdrawing a class does nothing.
std::atomic<WithdrawClassFunction> g_withdraw{nullptr};

Table& Classes()
{
    // Never deleted, so threads still running during process exit can use the table.
    static Table* table = new Table;
    return *table;
}

// The contexts a registration answers, or 0 when the combination is not allowed.
DWORD EffectiveContext(DWORD context, DWORD flags)
{
    const DWORD servers = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
    if (context == 0 || (context & ~servers) != 0) return 0;
    // Only these two bits choose the rule, so REGCLS_SUSPENDED and REGCLS_SURROGATE do not affect
    // which contexts are allowed. Setting both bits falls to the default and is refused.
    switch (flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) {
    case REGCLS_SINGLEUSE:
        return context == CLSCTX_LOCAL_SERVER ? context : 0;
    case REGCLS_MULTIPLEUSE:
        // A multiple-use local server also serves its own process: CLSCTX_LOCAL_SERVER (0x4)
        // becomes 0x5, while CLSCTX_INPROC_SERVER (0x1) stays as it is.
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
        std::lock_guard<tarn::RankedMutex> guard(table.lock);
        for (const Registration& entry : table.entries) {
            if (entry.clsid == clsid && Published(entry)) return;
        }
    }
    // Reached only when the scan found no reachable entry; the lock is already released.
    if (WithdrawClassFunction withdraw = g_withdraw.load()) withdraw(clsid);
}

}  // namespace

void SetClassWithdrawal(WithdrawClassFunction withdraw) { g_withdraw.store(withdraw); }

HRESULT AddClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, uint32_t apartment,
                       DWORD* cookie, bool* published)
{
    DWORD answers = EffectiveContext(context, flags);
    if (!answers) return E_INVALIDARG;
    Registration entry{0, clsid, answers, flags, object, apartment, false};
    Table& table = Classes();
    std::lock_guard<tarn::RankedMutex> guard(table.lock);
    for (const Registration& other : table.entries) {
        // Contexts are compared after widening, and suspended entries count too. A multiple-use
        // local registration (0x5) therefore blocks a later in-process one (0x1), while separate
        // registrations for 0x4 and 0x1 can coexist. A single-use entry already handed out blocks
        // nothing, so the class can be registered again.
        if (other.clsid == clsid && (other.context & answers) && !other.used) return CO_E_OBJISREG;
    }
    object->AddRef();
    entry.cookie = table.nextCookie++;
    // Cookie 0 is skipped when the counter wraps, because CoRegisterClassObject stores 0 for a
    // failed registration.
    if (table.nextCookie == 0) table.nextCookie = 1;
    table.entries.push_back(entry);
    *cookie = entry.cookie;
    *published = Published(entry);
    return S_OK;
}

HRESULT RemoveClassObject(DWORD cookie, uint32_t caller)
{
    IUnknown* released = nullptr;
    bool published = false;
    CLSID clsid{};
    {
        Table& table = Classes();
        std::lock_guard<tarn::RankedMutex> guard(table.lock);
        auto it = std::find_if(table.entries.begin(), table.entries.end(),
                               [&](const Registration& entry) { return entry.cookie == cookie; });
        if (it == table.entries.end()) return E_INVALIDARG;
        // A single-threaded apartment's class object is released on its own thread.
        if (it->apartment && it->apartment != caller) return RPC_E_WRONG_THREAD;
        released = it->object;
        // Read before the erase. A single-use entry already handed out gives false here, as its
        // withdrawal was dealt with at the hand-out.
        published = Published(*it);
        clsid = it->clsid;
        table.entries.erase(it);
    }
    // Out of the table first: a client that still read the record is told the server is stopping.
    if (published) WithdrawUnlessServed(clsid);
    // This may be the last reference, and the object's destruction may call back into the table,
    // so the lock must not be held.
    released->Release();
    return S_OK;
}

std::vector<CLSID> ResumeClassObjects()
{
    std::vector<CLSID> resumed;
    Table& table = Classes();
    std::lock_guard<tarn::RankedMutex> guard(table.lock);
    for (Registration& entry : table.entries) {
        if (!(entry.flags & REGCLS_SUSPENDED)) continue;
        entry.flags &= ~REGCLS_SUSPENDED;
        // Tested after the flag is cleared, since a suspended entry never counts as published. An
        // in-process-only entry is resumed but not returned.
        if (Published(entry)) resumed.push_back(entry.clsid);
    }
    return resumed;
}

HRESULT FindClassObject(REFCLSID clsid, DWORD context, uint32_t caller, FoundClassObject* found)
{
    *found = FoundClassObject{};
    bool handedOut = false;
    {
        Table& table = Classes();
        std::lock_guard<tarn::RankedMutex> guard(table.lock);
        // Separates a class with no entry for this context from one whose entries are all
        // suspended or used. CoGetClassObject turns to a local server only for the first.
        bool registered = false;
        Registration* chosen = nullptr;
        for (Registration& entry : table.entries) {
            if (entry.clsid != clsid || !(entry.context & context)) continue;
            registered = true;
            if (entry.used || (entry.flags & REGCLS_SUSPENDED)) continue;
            chosen = &entry;
            break;
        }
        // S_FALSE passes a SUCCEEDED test, so callers must check for it before using `found`.
        if (!chosen) return registered ? CLASS_E_CLASSNOTAVAILABLE : S_FALSE;
        handedOut = (chosen->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
        // Marked under the same lock as the search, so two threads cannot both be given a
        // single-use object.
        chosen->used = chosen->used || handedOut;
        found->cookie = chosen->cookie;
        found->apartment = chosen->apartment;
        // Objects of the multithreaded apartment or of the caller's own are given directly. For
        // others `direct` stays null, and the caller uses the cookie to ask the owning apartment.
        if (found->apartment == 0 || found->apartment == caller) {
            found->direct = chosen->object;
            found->direct->AddRef();
        }
    }
    if (handedOut) WithdrawUnlessServed(clsid);
    return S_OK;
}

HRESULT GetRegisteredClassObject(DWORD cookie, REFIID iid, void** object)
{
    IUnknown* found = nullptr;
    {
        Table& table = Classes();
        std::lock_guard<tarn::RankedMutex> guard(table.lock);
        // The `used` mark is not checked: for a single-use object, FindClassObject has set it
        // before this lookup by cookie happens.
        for (const Registration& entry : table.entries) {
            if (entry.cookie != cookie) continue;
            found = entry.object;
            // Taken under the lock, so a revoke on another thread cannot free the object before
            // QueryInterface.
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
        std::lock_guard<tarn::RankedMutex> guard(table.lock);
        // The references move from the erased entries to `released`, and reachability is noted
        // while each entry still exists.
        std::erase_if(table.entries, [&](const Registration& entry) {
            if (entry.apartment != apartment) return false;
            released.push_back(entry.object);
            if (Published(entry)) withdrawn.push_back(entry.clsid);
            return true;
        });
    }
    // Runs after all the apartment's entries are gone, so none of them can make a class look
    // served.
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
        std::lock_guard<tarn::RankedMutex> guard(table.lock);
        for (Registration& entry : table.entries) {
            if (entry.clsid != clsid || !Published(entry)) continue;
            singleUse = (entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
            // Published has just required `used` to be false, so this only ever sets the mark for
            // a single-use entry.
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
    std::lock_guard<tarn::RankedMutex> guard(table.lock);
    for (const Registration& entry : table.entries) {
        if (!Published(entry)) continue;
        // A class is listed once, however many reachable entries it has.
        if (std::find(classes.begin(), classes.end(), entry.clsid) == classes.end()) classes.push_back(entry.clsid);
    }
    return classes;
}

}  // namespace tarn::com
