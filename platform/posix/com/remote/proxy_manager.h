// The caller's side of one remote object: its identity, its interface proxies, and the
// references it holds on the object's stub.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "com/apartment.h"
#include "com/remote/marshal.h"
#include "com/remote/typelib_layout.h"

namespace tarn::com {

// The private interface that carries QueryInterface and reference counts to a stub.
extern const IID IID_IRemoteControl;
enum RemoteControlMethod : uint32_t { kRemoteQueryInterface = 0, kRemoteAddRef = 1, kRemoteRelease = 2 };
// A peer names each interface of an object once or so; more is noise to drop, not to keep.
constexpr size_t kMaxOfferedLayouts = 32;
// A manager that had to ask the object's process for its count keeps that count this long after
// its last release, so that the same object read again (as a loop reading Launcher does) needs no
// second exchange. Counts that came with a record from the object's own process go back at once.
constexpr int64_t kReleaseDelayNs = 100 * 1000 * 1000;

struct ProxyRegistry;

class ProxyManager final : public IUnknown {
public:
    // The proxy of (endpoint, apartment, object) (an empty endpoint: this process), made if
    // needed, counting the stub references that a reference record brought along; comes with
    // one local reference. RPC_E_INVALID_DATA, changing nothing, when the count would overflow.
    static HRESULT Attach(const std::string& endpoint, uint32_t apartment, uint64_t object, uint32_t brought,
                          ProxyManager** manager);
    // The manager behind one of our proxy pointers, with a reference; null for other objects.
    static ProxyManager* FromPointer(IUnknown* pointer);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The proxy for `iid`; asks the stub first unless the object is known to have it.
    HRESULT ProxyFor(REFIID iid, void** object, bool askRemote);
    HRESULT Call(REFIID iid, uint32_t method, const ProxyBase::Writer& write, const ProxyBase::Reader& read,
                 ProxyBase::ReadWhen when);
    // One more stub reference, for a reference record that this process hands on.
    HRESULT LendReference();
    // Makes sure the manager counts a reference of its own on the stub, without waiting for the
    // object's process unless the object is free-threaded: the count is asked for and counted at
    // once, since that process takes the request before anything this one sends it later.
    // S_FALSE, with no ask, when the manager counts one already; an error when the process
    // cannot be reached. *left: false when the request waits in the outbox, behind what that
    // process has not read yet.
    HRESULT AskRemoteReference(bool* left);
    // The layout of `iid` as the object's own process described it with a reference: proxies
    // of this object use it, and no other object's. The first one offered stays; interfaces
    // with marshalers of their own, and offers past kMaxOfferedLayouts, are ignored.
    void Offer(REFIID iid, std::shared_ptr<const InterfaceLayout> layout);
    std::shared_ptr<const InterfaceLayout> OfferedLayout(REFIID iid);

    const std::string& Endpoint() const { return endpoint_; }
    uint32_t Apartment() const { return apartment_; }
    uint64_t Object() const { return object_; }

private:
    friend struct ReleaseDelay;
    ProxyManager(const std::string& endpoint, uint32_t apartment, uint64_t object, uint32_t brought);
    ~ProxyManager();
    bool TryAddRef();
    // Takes the manager out of the registry; the caller holds the registry's lock.
    void Unlist(ProxyRegistry& registry);
    // Gives the stub its references back and deletes the manager, out of the registry already.
    void Finish();
    HRESULT Control(uint32_t method, const ProxyBase::Writer& write);

    const std::string endpoint_;
    const uint32_t apartment_;
    const uint64_t object_;
    std::shared_ptr<Channel> channel_;
    std::atomic<ULONG> references_{1};
    std::atomic<uint32_t> remoteReferences_;
    std::atomic<bool> exchanged_{false};  // a count was asked for, not brought
    bool lingering_ = false;              // released, its count kept a while (registry's lock)
    tarn::RankedMutex lock_{tarn::LockRank::ProxyManager};
    std::map<GUID, std::unique_ptr<ProxyBase>, GuidLess> proxies_;
    std::map<GUID, std::shared_ptr<const InterfaceLayout>, GuidLess> offered_;
};

// How long released counts are kept (kReleaseDelayNs unless changed); a change counts for the
// counts kept already, too.
void SetReleaseDelay(int64_t nanoseconds);

// Releases `count` stub references of (endpoint, apartment, object) from wherever the caller is.
void ReleaseRemote(const std::string& endpoint, uint32_t apartment, uint64_t object, uint32_t count);

}  // namespace tarn::com
