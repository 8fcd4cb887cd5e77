#include "com/remote/proxy_manager.h"

#include "com/call_wait.h"
#include "com/remote/connection.h"
#include "kernel/detached_thread.h"
#include "owners.h"

#include <condition_variable>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tarn::com {

// {5B1C7E9A-3D24-4F0B-9A6E-2C8D41F7B053}
const IID IID_IRemoteControl = {0x5B1C7E9A, 0x3D24, 0x4F0B, {0x9A, 0x6E, 0x2C, 0x8D, 0x41, 0xF7, 0xB0, 0x53}};

// Every manager of this process, by the object it stands for and by each of its pointers.
struct ProxyRegistry {
    tarn::RankedMutex lock{tarn::LockRank::ProxyRegistry};
    std::map<std::tuple<std::string, uint32_t, uint64_t>, ProxyManager*> byObject;
    std::unordered_map<const void*, ProxyManager*> byPointer;
    // Released managers that keep their count, and when they were released (SteadyNow's clock).
    std::map<ProxyManager*, int64_t> lingering;
};

namespace {

ProxyRegistry& Managers()
{
    static ProxyRegistry* registry = new ProxyRegistry;
    return *registry;
}

// The caller's copy of the callee's error object. A call that set none leaves the
// caller's as it was, as within one thread: clients call InterfaceSupportsErrorInfo
// between a failure and GetErrorInfo.
void RestoreError(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return;
    CallReader in(bytes, Side::Caller, 0);
    GUID guid;
    tarn::Bstr source, description, helpFile;
    uint32_t context = 0;
    tarn::ComRef<ICreateErrorInfo> builder;
    if (FAILED(in.Guid(&guid)) || FAILED(in.Bstr(source.Receive())) || FAILED(in.Bstr(description.Receive())) ||
        FAILED(in.Bstr(helpFile.Receive())) || FAILED(in.U32(&context)) || FAILED(CreateErrorInfo(builder.Receive())))
        return;
    builder->SetGUID(guid);
    if (source) builder->SetSource(source.Get());
    if (description) builder->SetDescription(description.Get());
    if (helpFile) builder->SetHelpFile(helpFile.Get());
    builder->SetHelpContext(context);
    tarn::ComRef<IErrorInfo> info;
    if (SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) SetErrorInfo(0, info.Get());
}

}  // namespace

// The thread that gives lingering counts back when their time is up.
struct ReleaseDelay {
    std::mutex lock;
    std::condition_variable wake;
    uint64_t kicks = 0;
    // Under the lock: the earliest end of a linger told since the thread last looked, and when
    // the thread wakes next (INT64_MIN while it looks).
    int64_t earliest = INT64_MAX, wakeAt = INT64_MIN;
    bool started = false, failed = false;
    std::atomic<int64_t> delay{kReleaseDelayNs};

    static ReleaseDelay& Own()
    {
        static ReleaseDelay* own = new ReleaseDelay;
        return *own;
    }

    // False when no thread can be had: then counts go back at once, as without the delay.
    bool Ready()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!started && !failed) {
            started = tarn::kernel::StartDetached([this] { Run(); });
            failed = !started;
        }
        return started;
    }

    void Kick()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++kicks;
        }
        wake.notify_one();
    }

    // A manager lingers until `due`. The thread is woken only when it would sleep past that:
    // in a loop that reads and releases the same object, most releases wake nobody.
    void Linger(int64_t due)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            earliest = std::min(earliest, due);
            if (due >= wakeAt) return;
            ++kicks;
        }
        wake.notify_one();
    }

    void Run()
    {
        for (;;) {
            uint64_t seen;
            {
                std::lock_guard<std::mutex> guard(lock);
                seen = kicks;
                // What lingers from here on is found by the scan below, or told by Linger.
                earliest = INT64_MAX;
                wakeAt = INT64_MIN;
            }
            std::vector<ProxyManager*> due;
            int64_t next = INT64_MAX;
            {
                ProxyRegistry& registry = Managers();
                std::lock_guard<tarn::RankedMutex> guard(registry.lock);
                const int64_t now = SteadyNow(), kept = delay.load();
                for (auto it = registry.lingering.begin(); it != registry.lingering.end();) {
                    if (it->second + kept > now) {
                        next = std::min(next, it->second + kept);
                        ++it;
                        continue;
                    }
                    ProxyManager* manager = it->first;
                    manager->lingering_ = false;
                    manager->Unlist(registry);
                    due.push_back(manager);
                    it = registry.lingering.erase(it);
                }
            }
            for (ProxyManager* manager : due) manager->Finish();
            std::unique_lock<std::mutex> guard(lock);
            auto changed = [&] { return kicks != seen; };
            next = std::min(next, earliest);
            wakeAt = next;
            if (next == INT64_MAX) {
                wake.wait(guard, changed);
            } else {
                const int64_t left = next - SteadyNow();
                if (left > 0) wake.wait_for(guard, std::chrono::nanoseconds(left), changed);
            }
        }
    }
};

ProxyManager::ProxyManager(const std::string& endpoint, uint32_t apartment, uint64_t object, uint32_t brought)
    : endpoint_(endpoint),
      apartment_(apartment),
      object_(object),
      channel_(endpoint.empty() ? ChannelTo(apartment) : nullptr),
      remoteReferences_(brought) {}

ProxyManager::~ProxyManager() = default;

HRESULT ProxyManager::Attach(const std::string& endpoint, uint32_t apartment, uint64_t object, uint32_t brought,
                            ProxyManager** manager)
{
    *manager = nullptr;
    ProxyManager* refused = nullptr;
    {
        ProxyRegistry& registry = Managers();
        std::lock_guard<tarn::RankedMutex> guard(registry.lock);
        auto key = std::make_tuple(endpoint, apartment, object);
        auto it = registry.byObject.find(key);
        bool revived = false;
        if (it != registry.byObject.end() && it->second->lingering_) {
            // Read again within its delay: the count it kept serves once more.
            it->second->lingering_ = false;
            registry.lingering.erase(it->second);
            it->second->references_.store(1);
            revived = true;
        }
        if (it != registry.byObject.end() && (revived || it->second->TryAddRef())) {
            // What a peer's records bring is input, counted only when it fits.
            ProxyManager* found = it->second;
            uint32_t held = found->remoteReferences_.load();
            do {
                if (brought > UINT32_MAX - held) break;
            } while (!found->remoteReferences_.compare_exchange_weak(held, held + brought));
            if (brought <= UINT32_MAX - held) {
                *manager = found;
                return S_OK;
            }
            refused = found;
        } else {
            // A manager on its way out does not come back; a fresh one takes its place.
            auto* made = new (std::nothrow) ProxyManager(endpoint, apartment, object, brought);
            if (!made) return E_OUTOFMEMORY;
            registry.byObject[key] = made;
            registry.byPointer[static_cast<IUnknown*>(made)] = made;
            *manager = made;
            return S_OK;
        }
    }
    // Its last reference may go here, which takes the registry's lock.
    refused->Release();
    return RPC_E_INVALID_DATA;
}

ProxyManager* ProxyManager::FromPointer(IUnknown* pointer)
{
    ProxyRegistry& registry = Managers();
    std::lock_guard<tarn::RankedMutex> guard(registry.lock);
    auto it = registry.byPointer.find(pointer);
    if (it == registry.byPointer.end() || !it->second->TryAddRef()) return nullptr;
    return it->second;
}

bool ProxyManager::TryAddRef()
{
    ULONG count = references_.load();
    while (count != 0) {
        if (references_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
}

HRESULT ProxyManager::QueryInterface(REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    return ProxyFor(riid, object, true);
}

ULONG ProxyManager::AddRef() { return ++references_; }

ULONG ProxyManager::Release()
{
    ULONG left = --references_;
    if (left != 0) return left;
    const bool delay = exchanged_.load() && !endpoint_.empty() && remoteReferences_.load() > 0 &&
                       ReleaseDelay::Own().Ready();
    bool lingered = false;
    int64_t since = 0;
    {
        ProxyRegistry& registry = Managers();
        std::lock_guard<tarn::RankedMutex> guard(registry.lock);
        auto it = registry.byObject.find(std::make_tuple(endpoint_, apartment_, object_));
        if (delay && it != registry.byObject.end() && it->second == this) {
            // From here the manager is the registry's, which may hand it out again at once.
            lingering_ = lingered = true;
            registry.lingering[this] = since = SteadyNow();
        } else {
            Unlist(registry);
        }
    }
    if (lingered) {
        ReleaseDelay::Own().Linger(since + ReleaseDelay::Own().delay.load());
        return 0;
    }
    Finish();
    return 0;
}

void ProxyManager::Unlist(ProxyRegistry& registry)
{
    auto it = registry.byObject.find(std::make_tuple(endpoint_, apartment_, object_));
    if (it != registry.byObject.end() && it->second == this) registry.byObject.erase(it);
    registry.byPointer.erase(static_cast<IUnknown*>(this));
    for (auto& entry : proxies_) registry.byPointer.erase(entry.second->Pointer());
}

void ProxyManager::Finish()
{
    uint32_t remote = remoteReferences_.exchange(0);
    if (remote) ReleaseRemote(endpoint_, apartment_, object_, remote);
    delete this;
}

HRESULT ProxyManager::ProxyFor(REFIID iid, void** object, bool askRemote)
{
    *object = nullptr;
    if (iid == IID_IUnknown) {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        auto it = proxies_.find(iid);
        if (it != proxies_.end()) {
            AddRef();
            *object = it->second->Pointer();
            return S_OK;
        }
    }
    InterfaceMarshaler marshaler{};
    bool found = FindProxyMarshaler(*this, iid, &marshaler);
    bool freeThreadedHere = apartment_ == kFreeThreaded && endpoint_.empty();
    if (!found || !marshaler.makeProxy || (marshaler.asItselfInProcess && freeThreadedHere)) {
        // A free-threaded object needs no proxy for the interfaces it has none for.
        auto home = freeThreadedHere ? FindApartment(kFreeThreaded) : nullptr;
        return home ? home->stubs.Find(object_, iid, object) : E_NOINTERFACE;
    }
    if (askRemote) {
        HRESULT hr = Control(kRemoteQueryInterface, [&](CallWriter& in) {
            in.Guid(iid);
            return S_OK;
        });
        if (FAILED(hr)) return hr;
    }
    std::unique_ptr<ProxyBase> made(marshaler.makeProxy(this, iid));
    if (!made) return E_OUTOFMEMORY;
    ProxyBase* kept = nullptr;
    {
        ProxyRegistry& registry = Managers();
        std::lock_guard<tarn::RankedMutex> registryGuard(registry.lock);
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        // Another thread may have made the same proxy meanwhile; then ours goes.
        auto it = proxies_.find(iid);
        if (it == proxies_.end()) {
            registry.byPointer[made->Pointer()] = this;
            it = proxies_.emplace(iid, std::move(made)).first;
        }
        kept = it->second.get();
    }
    AddRef();
    *object = kept->Pointer();
    return S_OK;
}

HRESULT ProxyManager::Call(REFIID iid, uint32_t method, const ProxyBase::Writer& write,
                           const ProxyBase::Reader& read, ProxyBase::ReadWhen when)
{
    Request request;
    request.apartment = apartment_;
    request.object = object_;
    request.iid = iid;
    request.method = method;
    HRESULT hr = S_OK;
    std::shared_ptr<remote::Connection> link;
    // A process that went away stays away: its proxies fail as a dropped call does.
    if (!endpoint_.empty() && !(link = remote::ConnectionTo(endpoint_, &hr))) return RPC_E_DISCONNECTED;
    CallWriter in(&request.arguments, Side::Caller, kFreeThreaded, link.get());
    hr = write ? write(in) : S_OK;
    if (FAILED(hr)) {
        in.Abandon();
        return hr;
    }
    Reply reply;
    hr = link ? link->Call(request, &reply) : channel_->Deliver(request, &reply);
    // A call given up on may still run over there, with what it was given: that is the peer's now.
    if (FAILED(hr) && hr != RPC_E_CALL_CANCELED && hr != RPC_E_TIMEOUT) in.Abandon();
    if (FAILED(hr)) return hr;
    RestoreError(reply.error);
    if (read && (SUCCEEDED(reply.result) || when == ProxyBase::Always)) {
        CallReader out(reply.results, Side::Caller, 0, link.get());
        hr = read(out);
        if (FAILED(hr)) return hr;
    }
    return reply.result;
}

// Bookkeeping calls leave the caller's error object as it was: a client that asks a
// proxy for ISupportErrorInfo after a failure still finds the error.
HRESULT ProxyManager::Control(uint32_t method, const ProxyBase::Writer& write)
{
    HRESULT hr;
    tarn::ComRef<IErrorInfo> unanswered;
    {
        tarn::ErrorInfoKeeper kept;
        hr = Call(IID_IRemoteControl, method, write, nullptr, ProxyBase::OnSuccess);
        // Which process left the caller waiting is news to the caller, bookkeeping or not.
        if (hr == RPC_E_CALL_CANCELED || hr == RPC_E_TIMEOUT) GetErrorInfo(0, unanswered.Receive());
    }
    if (unanswered) SetErrorInfo(0, unanswered.Get());
    return hr;
}

void ProxyManager::Offer(REFIID iid, std::shared_ptr<const InterfaceLayout> layout)
{
    InterfaceMarshaler registered{};
    if (!layout || FindRegisteredMarshaler(iid, &registered)) return;
    std::lock_guard<tarn::RankedMutex> guard(lock_);
    if (offered_.size() < kMaxOfferedLayouts) offered_.emplace(iid, std::move(layout));
}

std::shared_ptr<const InterfaceLayout> ProxyManager::OfferedLayout(REFIID iid)
{
    std::lock_guard<tarn::RankedMutex> guard(lock_);
    auto it = offered_.find(iid);
    return it == offered_.end() ? nullptr : it->second;
}

HRESULT ProxyManager::LendReference()
{
    return Control(kRemoteAddRef, [](CallWriter& in) {
        in.U32(1);
        return S_OK;
    });
}

namespace {

// A request that changes the count on (apartment, object) by `count`, with no answer awaited.
Request CountRequest(uint32_t apartment, uint64_t object, uint32_t method, uint32_t count)
{
    Request request;
    request.apartment = apartment;
    request.object = object;
    request.iid = IID_IRemoteControl;
    request.method = method;
    CallWriter in(&request.arguments, Side::Caller, kFreeThreaded);
    in.U32(count);
    return request;
}

}  // namespace

HRESULT ProxyManager::AskRemoteReference(bool* left)
{
    *left = true;
    if (remoteReferences_.load() > 0) return S_FALSE;
    // A free-threaded object's requests run on a pool, in no order, and its process takes in
    // nothing first before a last release: there the count is asked for and waited for.
    if (apartment_ == kFreeThreaded) {
        HRESULT lent = LendReference();
        if (FAILED(lent)) return lent;
    } else {
        HRESULT hr = S_OK;
        // As for a call: a process that cannot be reached has gone away.
        auto link = remote::ConnectionTo(endpoint_, &hr);
        if (!link) return RPC_E_DISCONNECTED;
        // A count that the object's process refuses is refused again when it is given back.
        *left = link->Post(CountRequest(apartment_, object_, kRemoteAddRef, 1));
    }
    ++remoteReferences_;
    exchanged_ = true;
    return S_OK;
}

void SetReleaseDelay(int64_t nanoseconds)
{
    ReleaseDelay::Own().delay = nanoseconds;
    ReleaseDelay::Own().Kick();
}

void ReleaseRemote(const std::string& endpoint, uint32_t apartment, uint64_t object, uint32_t count)
{
    Request request = CountRequest(apartment, object, kRemoteRelease, count);
    // The caller's error object is not the business of a release.
    tarn::ErrorInfoKeeper kept;
    if (!endpoint.empty()) {
        // No answer to wait for; and with no connection left the peer has released it already.
        if (auto link = remote::ExistingConnectionTo(endpoint)) link->Post(request);
    } else {
        Reply reply;
        ChannelTo(apartment)->Deliver(request, &reply);
    }
}

HRESULT ProxyBase::Call(uint32_t method, const Writer& write, const Reader& read, ReadWhen when)
{
    return manager_->Call(iid_, method, write, read, when);
}

HRESULT ProxyBase::ManagerQueryInterface(REFIID riid, void** object) { return manager_->QueryInterface(riid, object); }
ULONG ProxyBase::ManagerAddRef() { return manager_->AddRef(); }
ULONG ProxyBase::ManagerRelease() { return manager_->Release(); }

}  // namespace tarn::com
