#include <cstdio>
#include <cstring>
#include <string>

#include "com/apartment.h"
#include "com/remote/connection.h"
#include "com/remote/frame.h"
#include "com/remote/marshal.h"
#include "com/remote/proxy_manager.h"
#include "com/remote/typelib_layout.h"
#include "com/remote/typelib_marshal.h"
#include "owners.h"

namespace tarn::com {
namespace {

// A reference names an apartment of this process, or (kRemote) an endpoint and an apartment
// there; a remote record's token, when not 0, asks the receiver to claim it from the sender.
// The object's own process describes an interface that its type library gives
// (kRemoteDescribed, the layout after the token), so that the receiver need not read the library.
enum Record : uint32_t { kNull = 0, kReference = 1, kRemote = 2, kRemoteDescribed = 3 };
// Bad data must not make us allocate without bound.
constexpr uint32_t kMaxTextLength = 0x1000000;

// A reference to a third process's object that cannot be taken up: the caller is told which
// process did not take it, not only that the call failed.
HRESULT OwnerGone(const std::string& endpoint, HRESULT failure)
{
    const char* name = std::strrchr(endpoint.c_str(), '/');
    int pid = 0;
    unsigned long long start = 0;
    tarn::ComRef<ICreateErrorInfo> builder;
    if (std::sscanf(name ? name + 1 : endpoint.c_str(), "endpoint-%d-%llu", &pid, &start) != 2 ||
        FAILED(CreateErrorInfo(builder.Receive())))
        return failure;
    std::string text = "the process " + std::to_string(pid) + " that owns the object did not answer; it may be gone";
    std::u16string wide(text.begin(), text.end());
    tarn::Bstr description(SysAllocString(wide.c_str()));
    builder->SetDescription(description.Get());
    tarn::ComRef<IErrorInfo> info;
    if (SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) SetErrorInfo(0, info.Get());
    return failure;
}

}  // namespace

CallWriter::CallWriter(std::vector<uint8_t>* bytes, Side side, uint32_t apartment, remote::Connection* link)
    : bytes_(bytes), side_(side), apartment_(apartment), link_(link)
{
    // Most calls' arguments fit; growing from nothing would allocate several times.
    bytes_->reserve(bytes_->size() + 64);
}

void CallWriter::U32(uint32_t value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_->insert(bytes_->end(), p, p + sizeof value);
}

void CallWriter::U64(uint64_t value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_->insert(bytes_->end(), p, p + sizeof value);
}

void CallWriter::Guid(REFGUID value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_->insert(bytes_->end(), p, p + sizeof value);
}

void CallWriter::Text(const OLECHAR* text, uint32_t length, bool present)
{
    U32(present ? 1 : 0);
    if (!present) return;
    U32(length);
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    bytes_->insert(bytes_->end(), p, p + (size_t)length * sizeof(OLECHAR));
}

void CallWriter::String(LPCOLESTR text)
{
    uint32_t length = 0;
    if (text)
        while (text[length]) ++length;
    Text(text, length, text != nullptr);
}

HRESULT CallWriter::Interface(IUnknown* object, REFIID iid)
{
    if (!object) {
        U32(kNull);
        return S_OK;
    }
    const uint32_t at = (uint32_t)bytes_->size();
    HRESULT hr = link_ ? RemoteInterface(object, iid) : LocalInterface(object, iid);
    if (SUCCEEDED(hr)) references_.push_back(at);
    return hr;
}

HRESULT CallWriter::LocalInterface(IUnknown* object, REFIID iid)
{
    uint32_t apartment = 0;
    uint64_t id = 0;
    if (ProxyManager* manager = ProxyManager::FromPointer(object)) {
        // A proxy travels as the reference it stands for, so the object keeps one identity.
        HRESULT hr = manager->LendReference();
        apartment = manager->Apartment();
        id = manager->Object();
        std::string endpoint = manager->Endpoint();
        manager->Release();
        if (FAILED(hr)) return hr;
        if (!endpoint.empty()) {
            // Another process's object: the lent count is on its stub, for the reader's manager.
            Record(endpoint, apartment, id, iid, 0);
            return S_OK;
        }
    } else {
        // Out of an apartment, an interface needs a proxy to reach its thread again, unless
        // it is one that any thread may call.
        InterfaceMarshaler marshaler{};
        bool known = iid == IID_IUnknown || FindInterfaceMarshaler(iid, &marshaler);
        if (side_ == Side::Callee && !known) return E_NOINTERFACE;
        bool freeThreaded = iid != IID_IUnknown && (!marshaler.makeProxy || marshaler.asItselfInProcess);
        apartment = side_ == Side::Caller || freeThreaded ? kFreeThreaded : apartment_;
        auto home = FindApartment(apartment);
        if (!home) return RPC_E_DISCONNECTED;
        HRESULT hr = home->stubs.Export(object, iid, &id);
        if (FAILED(hr)) return hr;
    }
    exported_.emplace_back(apartment, id);
    U32(kReference);
    U32(apartment);
    U64(id);
    Guid(iid);
    return S_OK;
}

void CallWriter::Record(const std::string& endpoint, uint32_t apartment, uint64_t id, REFIID iid, uint64_t token,
                        const InterfaceLayout* layout)
{
    U32(layout ? kRemoteDescribed : kRemote);
    U32((uint32_t)endpoint.size());
    bytes_->insert(bytes_->end(), endpoint.begin(), endpoint.end());
    U32(apartment);
    U64(id);
    Guid(iid);
    U64(token);
    if (!layout) return;
    U32(layout->dispatch);
    U32((uint32_t)layout->methods.size());
    for (const CarriedMethod& method : layout->methods) {
        U32((uint32_t)method.params.size());
        for (const CarriedParam& param : method.params) {
            U32(param.vt);
            U32(param.out);
        }
    }
}

// Across processes every reference names its endpoint. Our own objects are counted for the
// peer at once; a proxy of a third process's object stays held here until the peer has a
// count of its own there, so that the object cannot go in between.
HRESULT CallWriter::RemoteInterface(IUnknown* object, REFIID iid)
{
    uint32_t apartment = 0;
    uint64_t id = 0;
    std::string here;
    HRESULT hr;
    if (ProxyManager* manager = ProxyManager::FromPointer(object)) {
        apartment = manager->Apartment();
        id = manager->Object();
        std::string endpoint = manager->Endpoint();
        if (!endpoint.empty()) {
            uint64_t token = link_->Hold(static_cast<IUnknown*>(manager));
            if (!token) return RPC_E_DISCONNECTED;
            held_.push_back(token);
            Record(endpoint, apartment, id, iid, token);
            return S_OK;
        }
        manager->Release();
        if (FAILED(hr = remote::LocalEndpoint(&here))) return hr;
        auto home = FindApartment(apartment);
        if (!home) return RPC_E_DISCONNECTED;
        if (FAILED(hr = home->stubs.AddReferences(id, 1))) return hr;
    } else {
        if (FAILED(hr = remote::LocalEndpoint(&here))) return hr;
        // No free-threaded shortcut between processes: the peer always gets a proxy.
        InterfaceMarshaler marshaler{};
        if (iid != IID_IUnknown && (!FindInterfaceMarshaler(iid, &marshaler) || !marshaler.makeProxy))
            return E_NOINTERFACE;
        apartment = side_ == Side::Callee ? apartment_ : CurrentApartmentId();
        if (apartment == 0) apartment = kFreeThreaded;
        auto home = FindApartment(apartment);
        if (!home) return RPC_E_DISCONNECTED;
        if (FAILED(hr = home->stubs.Export(object, iid, &id))) return hr;
    }
    // Once credited, the reference is the peer's ledger entry, its one owner from here on.
    if (FAILED(hr = link_->Credit(apartment, id, 1))) {
        ReleaseRemote(std::string(), apartment, id, 1);
        return hr;
    }
    credited_.emplace_back(apartment, id);
    Record(here, apartment, id, iid, 0, KnownLayout(iid).get());
    return S_OK;
}

bool CallWriter::Abandon()
{
    bool any = !credited_.empty() || !held_.empty() || !exported_.empty();
    // Only what the ledger gives back is released: a peer that left meanwhile had its entries
    // released with its last connection.
    for (auto& [apartment, id] : credited_)
        if (uint32_t taken = link_->Debit(apartment, id, 1)) ReleaseRemote(std::string(), apartment, id, taken);
    for (uint64_t token : held_) link_->DropHold(token);
    for (auto& [apartment, id] : exported_) ReleaseRemote(std::string(), apartment, id, 1);
    credited_.clear();
    held_.clear();
    exported_.clear();
    return any;
}

CallReader::CallReader(const std::vector<uint8_t>& bytes, Side side, uint32_t apartment, remote::Connection* link)
    : bytes_(bytes), side_(side), apartment_(side == Side::Caller ? CurrentApartmentId() : apartment),
      link_(link) {}

HRESULT CallReader::Bytes(void* out, size_t count)
{
    if (count > bytes_.size() - position_) return RPC_E_INVALID_DATA;
    if (count) std::memcpy(out, bytes_.data() + position_, count);
    position_ += count;
    return S_OK;
}

HRESULT CallReader::U32(uint32_t* value) { return Bytes(value, sizeof *value); }
HRESULT CallReader::U64(uint64_t* value) { return Bytes(value, sizeof *value); }
HRESULT CallReader::Guid(GUID* value) { return Bytes(value, sizeof *value); }

HRESULT CallReader::Bstr(BSTR* text)
{
    *text = nullptr;
    uint32_t present = 0, length = 0;
    HRESULT hr = U32(&present);
    if (FAILED(hr) || !present) return hr;
    hr = U32(&length);
    if (FAILED(hr)) return hr;
    if (length > kMaxTextLength || (size_t)length * sizeof(OLECHAR) > bytes_.size() - position_)
        return RPC_E_INVALID_DATA;
    *text = SysAllocStringLen(nullptr, length);
    if (!*text) return E_OUTOFMEMORY;
    return Bytes(*text, (size_t)length * sizeof(OLECHAR));
}

HRESULT CallReader::Interface(REFIID iid, void** object)
{
    *object = nullptr;
    uint32_t kind = 0, apartment = 0;
    uint64_t id = 0;
    GUID recorded;
    HRESULT hr = U32(&kind);
    if (FAILED(hr) || kind == kNull) return hr;
    if (kind == kRemote || kind == kRemoteDescribed) return RemoteInterface(iid, object, kind == kRemoteDescribed);
    // Apartment numbers alone mean nothing to another process.
    if (kind != kReference || link_) return RPC_E_INVALID_DATA;
    if (FAILED(hr = U32(&apartment)) || FAILED(hr = U64(&id)) || FAILED(hr = Guid(&recorded))) return hr;

    // Back home, or a free-threaded object back with its caller: the object itself.
    bool original = apartment == apartment_ || (apartment == kFreeThreaded && side_ == Side::Caller);
    if (original) {
        auto home = FindApartment(apartment);
        if (!home) return RPC_E_DISCONNECTED;
        hr = home->stubs.Find(id, iid, object);
        home->stubs.ReleaseReferences(id, 1);
        return hr;
    }
    ProxyManager* manager = nullptr;
    if (FAILED(hr = ProxyManager::Attach(std::string(), apartment, id, 1, &manager))) return hr;
    hr = manager->ProxyFor(iid, object, iid != recorded);
    manager->Release();
    return hr;
}

HRESULT CallReader::InterfaceAt(size_t position, IUnknown** object)
{
    *object = nullptr;
    if (position >= bytes_.size()) return RPC_E_INVALID_DATA;
    position_ = position;
    uint32_t kind = 0, length = 0, apartment = 0;
    uint64_t id = 0;
    GUID recorded{};
    HRESULT hr = U32(&kind);
    if (SUCCEEDED(hr) && (kind == kRemote || kind == kRemoteDescribed)) {
        if (FAILED(hr = U32(&length))) return hr;
        if (length > bytes_.size() - position_) return RPC_E_INVALID_DATA;
        position_ += length;
    } else if (SUCCEEDED(hr) && kind != kReference) {
        return RPC_E_INVALID_DATA;
    }
    if (FAILED(hr) || FAILED(hr = U32(&apartment)) || FAILED(hr = U64(&id)) || FAILED(hr = Guid(&recorded))) return hr;
    position_ = position;
    return Interface(recorded, reinterpret_cast<void**>(object));
}

HRESULT CallReader::HomeObject(uint32_t apartment, uint64_t id, REFIID iid, void** object)
{
    auto home = FindApartment(apartment);
    if (!home) return RPC_E_DISCONNECTED;
    if (apartment == apartment_ || apartment == kFreeThreaded) return home->stubs.Find(id, iid, object);
    // Another apartment of this process: a proxy that counts its own reference there.
    HRESULT hr = home->stubs.AddReferences(id, 1);
    if (FAILED(hr)) return hr;
    ProxyManager* manager = nullptr;
    if (FAILED(hr = ProxyManager::Attach(std::string(), apartment, id, 1, &manager))) {
        home->stubs.ReleaseReferences(id, 1);
        return hr;
    }
    hr = manager->ProxyFor(iid, object, true);
    manager->Release();
    return hr;
}

HRESULT CallReader::Layout(InterfaceLayout* layout)
{
    uint32_t dispatch = 0, methods = 0;
    HRESULT hr;
    if (FAILED(hr = U32(&dispatch)) || FAILED(hr = U32(&methods))) return hr;
    if (dispatch > 1 || methods > kMaxCarriedSlots) return RPC_E_INVALID_DATA;
    layout->dispatch = dispatch == 1;
    layout->firstSlot = layout->dispatch ? 7 : 3;
    layout->methods.resize(methods);
    for (CarriedMethod& method : layout->methods) {
        uint32_t params = 0;
        if (FAILED(hr = U32(&params))) return hr;
        if (params > kMaxCarriedParams) return RPC_E_INVALID_DATA;
        method.params.resize(params);
        for (CarriedParam& param : method.params) {
            uint32_t vt = 0, out = 0;
            if (FAILED(hr = U32(&vt)) || FAILED(hr = U32(&out))) return hr;
            if (vt > 0xFFFF || out > 1) return RPC_E_INVALID_DATA;
            param.vt = (VARTYPE)vt;
            param.out = out == 1;
        }
    }
    return IsCarriedLayout(*layout) ? S_OK : RPC_E_INVALID_DATA;
}

HRESULT CallReader::RemoteInterface(REFIID iid, void** object, bool described)
{
    uint32_t length = 0, apartment = 0;
    uint64_t id = 0, token = 0;
    GUID recorded;
    HRESULT hr = U32(&length);
    if (FAILED(hr)) return hr;
    if (length == 0 || length > remote::kMaxEndpointPath || length > bytes_.size() - position_)
        return RPC_E_INVALID_DATA;
    std::string endpoint(length, '\0');
    if (FAILED(hr = Bytes(endpoint.data(), length)) || FAILED(hr = U32(&apartment)) || FAILED(hr = U64(&id)) ||
        FAILED(hr = Guid(&recorded)) || FAILED(hr = U64(&token)))
        return hr;
    std::shared_ptr<InterfaceLayout> layout;
    if (described) {
        layout = std::make_shared<InterfaceLayout>();
        if (FAILED(hr = Layout(layout.get()))) return hr;
        // Only the object's own process speaks for its stub; a middleman's word is not taken.
        if (token != 0) layout.reset();
    }
    if (endpoint.find('\0') != std::string::npos) return RPC_E_INVALID_DATA;
    // A reference to one of ours names the endpoint we listen on; without one, none can.
    if (endpoint == remote::ListeningEndpoint()) {
        // Back home through a middleman, whose hold kept the object until now.
        if (!link_ || token == 0) return RPC_E_INVALID_DATA;
        hr = HomeObject(apartment, id, iid, object);
        link_->Claim(token);
        return hr;
    }
    // Without a token the sender is the object's own process and counted the reference for us.
    if (token == 0 && link_ && endpoint != link_->PeerEndpoint()) return RPC_E_INVALID_DATA;
    if (token != 0 && !link_) return RPC_E_INVALID_DATA;
    ProxyManager* manager = nullptr;
    if (FAILED(hr = ProxyManager::Attach(endpoint, apartment, id, token ? 0 : 1, &manager))) {
        if (token) link_->Claim(token);
        return hr;
    }
    if (layout) manager->Offer(recorded, std::move(layout));
    if (token) {
        // Our count is asked for before the middleman is told to let go of its hold, so the
        // object's process, which takes in what has arrived before an object's last release,
        // counts ours first. A request that could not leave yet keeps the hold while we are
        // connected to the middleman.
        bool left = true;
        hr = manager->AskRemoteReference(&left);
        if (FAILED(hr)) {
            link_->Claim(token);
            OwnerGone(endpoint, hr);
        } else if (left) {
            link_->ClaimLater(token);
        }
    }
    if (SUCCEEDED(hr)) hr = manager->ProxyFor(iid, object, iid != recorded);
    manager->Release();
    return hr;
}

}  // namespace tarn::com
