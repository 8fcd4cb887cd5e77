// One fuzz input: requests as another process might send them, run against real stubs (the
// widget's class object, a widget, and a type-information object with its library, served on
// this thread's apartment), or a reply, read as a caller reads one. The arguments are read as
// they would be from a socket; references the peer names never lead to a live process.
// Also what every kept input replays in the unit tests.
// Whatever the peer was counted for or locked is released after each input, as a closing
// connection would, so every input starts from the same state.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "com/apartment.h"
#include "com/remote/connection.h"
#include "com/remote/proxy_manager.h"
#include "com/remote/type_descriptions.h"
#include "typelib/objects.h"
#include "tests/com/widget.h"

namespace call_input {

using namespace tarn::com;

inline constexpr const char* kPeerEndpoint = "/nonexistent/tarn-fuzz-peer";

// The peer's side of what a connection owns, kept so that it can be given back.
class PeerLink final : public remote::Connection {
public:
    HRESULT Call(const Request&, Reply*) override { return RPC_E_DISCONNECTED; }
    bool Post(const Request&) override { return false; }
    HRESULT Describe(remote::EndpointDescription*) override { return RPC_E_DISCONNECTED; }
    std::string PeerEndpoint() const override { return kPeerEndpoint; }
    HRESULT Credit(uint32_t apartment, uint64_t object, uint32_t count) override
    {
        uint32_t& held = m_references[{apartment, object}];
        if (count > UINT32_MAX - held) return RPC_E_INVALID_DATA;
        held += count;
        return S_OK;
    }
    uint32_t Debit(uint32_t apartment, uint64_t object, uint32_t count) override
    {
        auto it = m_references.find({apartment, object});
        if (it == m_references.end()) return 0;
        uint32_t taken = count < it->second ? count : it->second;
        if ((it->second -= taken) == 0) m_references.erase(it);
        return taken;
    }
    bool NoteLock(uint32_t, IClassFactory* factory) override
    {
        factory->AddRef();
        m_locks.push_back(factory);
        return true;
    }
    bool TakeLock(uint32_t, IClassFactory* factory, IClassFactory** released) override
    {
        *released = nullptr;
        for (auto it = m_locks.begin(); it != m_locks.end(); ++it) {
            if (*it != factory) continue;
            m_locks.erase(it);
            *released = factory;
            return true;
        }
        return false;
    }
    uint64_t Hold(IUnknown* proxy) override
    {
        m_holds[++m_token] = proxy;
        return m_token;
    }
    void DropHold(uint64_t token) override
    {
        auto it = m_holds.find(token);
        if (it == m_holds.end()) return;
        it->second->Release();
        m_holds.erase(it);
    }
    void Claim(uint64_t) override {}

    // How many references the peer is counted for.
    uint64_t Held() const
    {
        uint64_t total = 0;
        for (auto& entry : m_references) total += entry.second;
        return total;
    }

    // What a closing connection gives back.
    void Close()
    {
        for (auto& [token, proxy] : m_holds) proxy->Release();
        m_holds.clear();
        for (IClassFactory* factory : m_locks) {
            factory->LockServer(FALSE);
            factory->Release();
        }
        m_locks.clear();
        for (auto& [key, count] : m_references)
            if (auto apartment = FindApartment(key.first)) apartment->stubs.ReleaseReferences(key.second, count);
        m_references.clear();
    }

private:
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> m_references;
    std::vector<IClassFactory*> m_locks;
    std::map<uint64_t, IUnknown*> m_holds;
    uint64_t m_token = 0;
};

inline std::atomic<LONG> g_locks{0};
inline IClassFactory* g_factory = nullptr;
// Type information with members, parameters and a base to reach: IDispatch's, from the
// library that stands in for the OLE Automation one.
inline ITypeLib* g_library = nullptr;
inline ITypeInfo* g_typeInfo = nullptr;

inline const IID* const kInterfaces[] = {&IID_IUnknown,         &IID_IRemoteControl, &IID_IClassFactory,
                                         &IID_IDispatch,        &IID_ITestWidget,    &IID_ISupportErrorInfo,
                                         &IID_ITypeInfo,        &IID_ITypeLib};

// Once per process, on the thread that runs the inputs, which becomes their apartment.
inline void SetUpCallInputs()
{
    // This process's endpoint, opened when a reply hands out one of its objects, must not go to
    // the user's folder.
    if (!getenv("TARN_RUNTIME_DIR")) abort();
    if (FAILED(CoInitialize(nullptr))) abort();
    RegisterWidgetMarshaler();
    g_factory = MakeWidgetFactory(&g_locks);
    if (!g_library) {
        if (FAILED(tarn::typelib::CreateTypeLib(tarn::typelib::StandardOleLibrary(), &g_library))) abort();
        if (FAILED(g_library->GetTypeInfoOfGuid(IID_IDispatch, &g_typeInfo))) abort();
    }
}

// A reply as another process might send it, read by what a caller reads replies with: the
// type descriptions of an ITypeInfo or ITypeLib proxy, or a value that an Invoke's callee wrote
// back to a by-reference argument.
inline void ReadReply(const uint8_t* data, size_t size)
{
    if (size == 0) return;
    std::vector<uint8_t> bytes(data + 1, data + size);
    auto link = std::make_shared<PeerLink>();
    {
        CallReader in(bytes, Side::Caller, 0, link.get());
        std::unique_ptr<DescriptionCopy> copy;
        TLIBATTR attributes;
        VARIANT value, referenced;
        VariantInit(&value);
        VariantInit(&referenced);
        switch (data[0] % 5) {
        case 0: (void)ReadTypeAttr(in, &copy); break;
        case 1: (void)ReadFuncDesc(in, &copy); break;
        case 2: (void)ReadVarDesc(in, &copy); break;
        case 3: (void)ReadLibAttr(in, &attributes); break;
        default:
            if (SUCCEEDED(in.Variant(&value, &referenced))) {
                VariantClear(&value);
                VariantClear(&referenced);
            }
            break;
        }
    }
    link->Close();
}

inline void RunCallInput(const uint8_t* data, size_t size)
{
    // A first byte of 0xFF: the rest is a reply for the caller's readers.
    if (size >= 2 && data[0] == 0xFF) {
        ReadReply(data + 1, size - 1);
        return;
    }
    // Header: which object (class object, widget, activator, or by the rest of the byte: 1 the
    // type information, 2 its library, anything else a made-up number), which interface, which
    // method; the rest is the arguments.
    if (size < 3) return;
    auto apartment = CurrentApartment();
    if (!apartment) abort();
    uint64_t factoryId = 0, widgetId = 0;
    if (FAILED(apartment->stubs.Export(g_factory, IID_IClassFactory, &factoryId))) abort();
    ITestWidget* widget = nullptr;
    if (FAILED(g_factory->CreateInstance(nullptr, IID_ITestWidget, (void**)&widget))) abort();
    if (FAILED(apartment->stubs.Export(widget, IID_ITestWidget, &widgetId))) abort();
    widget->Release();
    uint64_t typeInfoId = 0, libraryId = 0;
    if (FAILED(apartment->stubs.Export(g_typeInfo, IID_ITypeInfo, &typeInfoId))) abort();
    if (FAILED(apartment->stubs.Export(g_library, IID_ITypeLib, &libraryId))) abort();

    Request request;
    request.apartment = apartment->id;
    switch (data[0] & 3) {
    case 0: request.object = factoryId; break;
    case 1: request.object = widgetId; break;
    case 2: request.object = 0; break;
    default:
        request.object = data[0] >> 2 == 1 ? typeInfoId : data[0] >> 2 == 2 ? libraryId : data[0] >> 2;
        break;
    }
    request.iid = *kInterfaces[data[1] % (sizeof kInterfaces / sizeof kInterfaces[0])];
    request.method = data[2] & 0x7F;
    request.arguments.assign(data + 3, data + size);
    auto link = std::make_shared<PeerLink>();
    request.from = link;

    Reply reply;
    Dispatch(request, &reply);
    request.from.reset();
    link->Close();
    apartment->stubs.ReleaseReferences(factoryId, 1);
    apartment->stubs.ReleaseReferences(widgetId, 1);
    apartment->stubs.ReleaseReferences(typeInfoId, 1);
    apartment->stubs.ReleaseReferences(libraryId, 1);
}

}  // namespace call_input
