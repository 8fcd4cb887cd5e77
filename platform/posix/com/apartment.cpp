/*
 * Keeps the process's COM apartments and the table of objects each one exports. CoInitializeEx
 * counts entries per thread and gives a single-threaded one its own apartment; the free-threaded
 * apartment is made once and stays. The last CoUninitialize, or the thread's end, unlists the
 * apartment, closes it, runs its queued calls and then releases its objects. StubTable counts
 * references per object under an id, and calls the objects' QueryInterface and Release outside its
 * lock, since they may come back into the table.
 */
#include "com/apartment.h"

#include <cstring>

#include "com/class_table.h"
#include "com/remote/channel.h"
#include "kernel/thread_queue.h"

namespace tarn::com {
namespace {

// `lock` guards both the map and the counter. Ownership is shared, so an apartment someone has
// found stays valid after it leaves the map.
struct Apartments {
    tarn::RankedMutex lock{tarn::LockRank::Apartments};
    std::map<uint32_t, std::shared_ptr<Apartment>> live;
    uint32_t next = kFreeThreaded + 1;
};

// Never destroyed: detached threads may still make calls while the process exits.
Apartments& LiveApartments()
{
    static Apartments* all = [] {
        auto* made = new Apartments;
        auto freeThreaded = std::make_shared<Apartment>();
        freeThreaded->id = kFreeThreaded;
        made->live.emplace(kFreeThreaded, std::move(freeThreaded));
        return made;
    }();
    return *all;
}

// Kept trivial, so that it outlives every other thread-local object of the thread.
struct ComThread {
    int initCount;
    bool singleThreaded;
};
thread_local ComThread t_com;

// Both callers run on the apartment's own thread. Neither lock is held once objects are released,
// so their cleanup may look apartments up again.
void Leave(const std::shared_ptr<Apartment>& apartment)
{
    {
        Apartments& all = LiveApartments();
        std::lock_guard<tarn::RankedMutex> guard(all.lock);
        all.live.erase(apartment->id);
    }
    {
        std::lock_guard<tarn::RankedMutex> guard(apartment->postLock);
        apartment->closed = true;
    }
    // Calls already queued find the apartment gone and answer at once.
    tarn::kernel::RunPendingTasks();
    RevokeClassObjectsOf(apartment->id);
    apartment->stubs.DisconnectAll();
}

// Made after the thread's message queue, so that it goes first when the thread ends.
struct ApartmentGuard {
    std::shared_ptr<Apartment> apartment;
    // Covers a thread that ends without its last CoUninitialize; after a balanced one the pointer
    // is already empty.
    ~ApartmentGuard()
    {
        if (!apartment) return;
        auto leaving = std::move(apartment);
        t_com = ComThread{0, false};
        Leave(leaving);
    }
};
thread_local ApartmentGuard t_apartment;

HRESULT Enter()
{
    // Must come before the first use of t_apartment below, which settles the order in which the
    // two are destroyed.
    tarn::kernel::EnsureQueue();
    auto apartment = std::make_shared<Apartment>();
    apartment->threadId = GetCurrentThreadId();
    Apartments& all = LiveApartments();
    std::lock_guard<tarn::RankedMutex> guard(all.lock);
    apartment->id = all.next++;
    all.live.emplace(apartment->id, apartment);
    t_apartment.apartment = std::move(apartment);
    return S_OK;
}

}  // namespace

bool GuidLess::operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

std::shared_ptr<Apartment> FindApartment(uint32_t id)
{
    Apartments& all = LiveApartments();
    std::lock_guard<tarn::RankedMutex> guard(all.lock);
    auto it = all.live.find(id);
    return it == all.live.end() ? nullptr : it->second;
}

std::shared_ptr<Apartment> CurrentApartment()
{
    // Tested before t_apartment is touched, so a call made late in the thread's end does not reach
    // the destroyed guard. Free-threaded and uninitialized threads both get null, and so the id 0.
    if (t_com.initCount <= 0 || !t_com.singleThreaded) return nullptr;
    return t_apartment.apartment;
}

uint32_t CurrentApartmentId()
{
    auto apartment = CurrentApartment();
    return apartment ? apartment->id : 0;
}

bool ComInitialized() { return t_com.initCount > 0; }

// Only collects the pointers, because callers hold the lock; they release them after dropping it
// and must erase the stub.
void StubTable::Drop(Stub& stub, std::vector<IUnknown*>* released)
{
    released->push_back(stub.identity);
    for (auto& entry : stub.interfaces) released->push_back(entry.second);
}

// Starts with two references, one on the identity and one on `object`; each is either kept by the
// table or put on `released`. Exporting an object twice for the same interface keeps both the
// first time and releases both the second, leaving one id with a count of 2.
HRESULT StubTable::Export(IUnknown* object, REFIID iid, uint64_t* id)
{
    IUnknown* identity = nullptr;
    HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr)) return hr;
    object->AddRef();
    std::vector<IUnknown*> released;
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        if (closed_) {
            hr = RPC_E_DISCONNECTED;
            released = {identity, object};
        } else if (auto known = ids_.find(identity);
                   known != ids_.end() && stubs_[known->second].references == UINT64_MAX) {
            // One more reference would wrap the count to zero.
            hr = RPC_E_INVALID_DATA;
            released = {identity, object};
        } else if (known != ids_.end()) {
            Stub& stub = stubs_[known->second];
            released.push_back(identity);
            if (iid == IID_IUnknown || !stub.interfaces.emplace(iid, object).second) released.push_back(object);
            ++stub.references;
            *id = known->second;
        } else {
            *id = next_++;
            Stub& stub = stubs_[*id];
            stub.identity = identity;
            // The identity already stands for IUnknown.
            if (iid == IID_IUnknown) {
                released.push_back(object);
            } else {
                stub.interfaces.emplace(iid, object);
            }
            stub.references = 1;
            ids_.emplace(identity, *id);
        }
    }
    for (IUnknown* unknown : released) unknown->Release();
    return hr;
}

HRESULT StubTable::Find(uint64_t id, REFIID iid, void** object)
{
    *object = nullptr;
    IUnknown* identity = nullptr;
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        auto it = stubs_.find(id);
        if (it == stubs_.end()) return RPC_E_DISCONNECTED;
        auto cached = it->second.interfaces.find(iid);
        IUnknown* found = iid == IID_IUnknown ? it->second.identity
                          : cached != it->second.interfaces.end() ? cached->second : nullptr;
        if (found) {
            found->AddRef();
            *object = found;
            return S_OK;
        }
        identity = it->second.identity;
        // Keeps the object alive while the lock is down, when another thread may drop the stub.
        identity->AddRef();
    }
    IUnknown* asked = nullptr;
    HRESULT hr = identity->QueryInterface(iid, reinterpret_cast<void**>(&asked));
    identity->Release();
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        auto it = stubs_.find(id);
        // By now the stub may be gone or the interface cached by another thread. Only a successful
        // insert takes the extra reference for the table; the one from QueryInterface goes to the
        // caller either way.
        if (it != stubs_.end() && it->second.interfaces.emplace(iid, asked).second) asked->AddRef();
    }
    *object = asked;
    return S_OK;
}

bool StubTable::Has(uint64_t id)
{
    std::lock_guard<tarn::RankedMutex> guard(lock_);
    return stubs_.count(id) != 0;
}

HRESULT StubTable::AddReferences(uint64_t id, uint32_t count)
{
    std::lock_guard<tarn::RankedMutex> guard(lock_);
    auto it = stubs_.find(id);
    if (it == stubs_.end()) return RPC_E_DISCONNECTED;
    // Compared by subtraction, since the sum itself could wrap.
    if (count > UINT64_MAX - it->second.references) return RPC_E_INVALID_DATA;
    it->second.references += count;
    return S_OK;
}

// With 3 references, a count of 3 or 5 gives true and 2 gives false. Nothing is changed, and the
// answer can be out of date once the lock is dropped.
bool StubTable::WouldEnd(uint64_t id, uint32_t count)
{
    std::lock_guard<tarn::RankedMutex> guard(lock_);
    auto it = stubs_.find(id);
    return it != stubs_.end() && count >= it->second.references;
}

void StubTable::ReleaseReferences(uint64_t id, uint32_t count)
{
    std::vector<IUnknown*> released;
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        auto it = stubs_.find(id);
        if (it == stubs_.end()) return;
        Stub& stub = it->second;
        stub.references = count >= stub.references ? 0 : stub.references - count;
        if (stub.references == 0) {
            Drop(stub, &released);
            // Needs the stub's identity, so it comes before the erase that destroys the stub.
            ids_.erase(stub.identity);
            stubs_.erase(it);
        }
    }
    for (IUnknown* unknown : released) unknown->Release();
}

void StubTable::DisconnectAll()
{
    std::vector<IUnknown*> released;
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        // Later exports now fail with RPC_E_DISCONNECTED, so cleanup run by the releases below
        // cannot refill the table.
        closed_ = true;
        for (auto& entry : stubs_) Drop(entry.second, &released);
        stubs_.clear();
        ids_.clear();
    }
    for (IUnknown* unknown : released) unknown->Release();
}

}  // namespace tarn::com

using namespace tarn::com;

HRESULT CoInitializeEx(LPVOID, DWORD flags)
{
    bool singleThreaded = (flags & COINIT_APARTMENTTHREADED) != 0;
    if (t_com.initCount > 0) {
        if (t_com.singleThreaded != singleThreaded) return RPC_E_CHANGED_MODE;
        // S_FALSE still counts and needs its own CoUninitialize; RPC_E_CHANGED_MODE does not.
        ++t_com.initCount;
        return S_FALSE;
    }
    if (singleThreaded) {
        HRESULT hr = Enter();
        if (FAILED(hr)) return hr;
    }
    t_com = ComThread{1, singleThreaded};
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    if (t_com.initCount <= 0) return;
    if (--t_com.initCount > 0) return;
    bool singleThreaded = t_com.singleThreaded;
    // Cleared before leaving, so code run by the releases already sees COM as uninitialized on
    // this thread.
    t_com = ComThread{0, false};
    if (!singleThreaded) return;
    auto leaving = std::move(t_apartment.apartment);
    if (leaving) Leave(leaving);
}
