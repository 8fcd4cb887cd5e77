// Apartments: which thread an object's calls run on, and the objects an apartment has
// handed out to other apartments (its stubs).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/lock_order.h"
#include "com/com.h"

namespace tarn::com {

// Apartment numbers: every single-threaded apartment gets its own; this one holds
// objects that are treated as free-threaded (arguments passed in, interfaces without a proxy).
constexpr uint32_t kFreeThreaded = 1;

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};

// Objects of one apartment that others reach through proxies. Each holds its object
// for as long as proxies elsewhere count references on it.
class StubTable {
public:
    // Registers `object` (a pointer of `iid`) and counts one reference for the caller to pass on.
    HRESULT Export(IUnknown* object, REFIID iid, uint64_t* id);
    // The object's `iid` pointer, with a reference.
    HRESULT Find(uint64_t id, REFIID iid, void** object);
    // Whether `id` is exported here.
    bool Has(uint64_t id);
    // RPC_E_DISCONNECTED when it is not; RPC_E_INVALID_DATA, changing nothing, when the count
    // would overflow.
    HRESULT AddReferences(uint64_t id, uint32_t count);
    void ReleaseReferences(uint64_t id, uint32_t count);
    // Whether releasing `count` would let go of the object `id`.
    bool WouldEnd(uint64_t id, uint32_t count);
    // Lets go of every object; later lookups fail.
    void DisconnectAll();

private:
    struct Stub {
        IUnknown* identity = nullptr;
        // The sum of what every peer and this process hold, each of them up to 32 bits: one
        // peer's full count must leave room for everyone else's.
        uint64_t references = 0;
        std::map<GUID, IUnknown*, GuidLess> interfaces;
    };
    static void Drop(Stub& stub, std::vector<IUnknown*>* released);

    tarn::RankedMutex lock_{tarn::LockRank::StubTable};
    std::map<uint64_t, Stub> stubs_;
    std::map<IUnknown*, uint64_t> ids_;
    uint64_t next_ = 1;
    bool closed_ = false;
};

struct Apartment {
    uint32_t id = 0;
    DWORD threadId = 0;  // 0 for the free-threaded apartment
    StubTable stubs;
    // Calls are posted to the thread under this lock, and only while the apartment is open,
    // so that none is left waiting in a queue that nobody will pump again.
    tarn::RankedMutex postLock{tarn::LockRank::ApartmentPost};
    bool closed = false;
};

// The apartment by number, while it lives.
std::shared_ptr<Apartment> FindApartment(uint32_t id);
// The calling thread's single-threaded apartment, or null (multithreaded or not initialised).
std::shared_ptr<Apartment> CurrentApartment();
// Its number, or 0.
uint32_t CurrentApartmentId();
bool ComInitialized();

}  // namespace tarn::com
