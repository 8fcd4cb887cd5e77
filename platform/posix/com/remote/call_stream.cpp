#include <cstring>

#include "com/apartment.h"
#include "com/remote/marshal.h"
#include "com/remote/proxy_manager.h"

namespace tarn::com {
namespace {

enum Record : uint32_t { kNull = 0, kReference = 1 };
// Bad data must not make us allocate without bound.
constexpr uint32_t kMaxTextLength = 0x1000000;

}  // namespace

CallWriter::CallWriter(std::vector<uint8_t>* bytes, Side side, uint32_t apartment)
    : m_bytes(bytes), m_side(side), m_apartment(apartment) {}

void CallWriter::U32(uint32_t value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    m_bytes->insert(m_bytes->end(), p, p + sizeof value);
}

void CallWriter::U64(uint64_t value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    m_bytes->insert(m_bytes->end(), p, p + sizeof value);
}

void CallWriter::Guid(REFGUID value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    m_bytes->insert(m_bytes->end(), p, p + sizeof value);
}

void CallWriter::Text(const OLECHAR* text, uint32_t length, bool present)
{
    U32(present ? 1 : 0);
    if (!present) return;
    U32(length);
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    m_bytes->insert(m_bytes->end(), p, p + (size_t)length * sizeof(OLECHAR));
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
    uint32_t apartment = 0;
    uint64_t id = 0;
    if (ProxyManager* manager = ProxyManager::FromPointer(object)) {
        // A proxy travels as the reference it stands for, so the object keeps one identity.
        HRESULT hr = manager->LendReference();
        apartment = manager->Apartment();
        id = manager->Object();
        manager->Release();
        if (FAILED(hr)) return hr;
    } else {
        // Out of an apartment, an interface needs a proxy to reach its thread again, unless
        // it is one that any thread may call.
        InterfaceMarshaler marshaler{};
        bool known = iid == IID_IUnknown || FindInterfaceMarshaler(iid, &marshaler);
        if (m_side == Side::Callee && !known) return E_NOINTERFACE;
        bool freeThreaded = iid != IID_IUnknown && !marshaler.makeProxy;
        apartment = m_side == Side::Caller || freeThreaded ? kFreeThreaded : m_apartment;
        auto home = FindApartment(apartment);
        if (!home) return RPC_E_DISCONNECTED;
        HRESULT hr = home->stubs.Export(object, iid, &id);
        if (FAILED(hr)) return hr;
    }
    m_exported.emplace_back(apartment, id);
    U32(kReference);
    U32(apartment);
    U64(id);
    Guid(iid);
    return S_OK;
}

HRESULT CallWriter::Variant(const VARIANT& value)
{
    U32(value.vt);
    switch (value.vt) {
    case VT_EMPTY: case VT_NULL: return S_OK;
    case VT_I1: case VT_UI1: U32(value.bVal); return S_OK;
    case VT_I2: case VT_UI2: case VT_BOOL: U32(value.uiVal); return S_OK;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: U32(value.ulVal); return S_OK;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: U64(value.ullVal); return S_OK;
    case VT_BSTR: Bstr(value.bstrVal); return S_OK;
    case VT_UNKNOWN: return Interface(value.punkVal, IID_IUnknown);
    case VT_DISPATCH: return Interface(value.pdispVal, IID_IDispatch);
    default: return DISP_E_BADVARTYPE;
    }
}

void CallWriter::Abandon()
{
    for (auto& [apartment, id] : m_exported) ReleaseRemote(apartment, id, 1);
    m_exported.clear();
}

CallReader::CallReader(const std::vector<uint8_t>& bytes, Side side, uint32_t apartment)
    : m_bytes(bytes), m_side(side), m_apartment(side == Side::Caller ? CurrentApartmentId() : apartment) {}

HRESULT CallReader::Bytes(void* out, size_t count)
{
    if (count > m_bytes.size() - m_position) return RPC_E_INVALID_DATA;
    if (count) std::memcpy(out, m_bytes.data() + m_position, count);
    m_position += count;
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
    if (length > kMaxTextLength || (size_t)length * sizeof(OLECHAR) > m_bytes.size() - m_position)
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
    if (kind != kReference) return RPC_E_INVALID_DATA;
    if (FAILED(hr = U32(&apartment)) || FAILED(hr = U64(&id)) || FAILED(hr = Guid(&recorded))) return hr;

    // Back home, or a free-threaded object back with its caller: the object itself.
    bool original = apartment == m_apartment || (apartment == kFreeThreaded && m_side == Side::Caller);
    if (original) {
        auto home = FindApartment(apartment);
        if (!home) return RPC_E_DISCONNECTED;
        hr = home->stubs.Find(id, iid, object);
        home->stubs.ReleaseReferences(id, 1);
        return hr;
    }
    ProxyManager* manager = ProxyManager::Attach(apartment, id);
    if (!manager) return E_OUTOFMEMORY;
    hr = manager->ProxyFor(iid, object, iid != recorded);
    manager->Release();
    return hr;
}

HRESULT CallReader::Variant(VARIANT* value)
{
    VariantInit(value);
    uint32_t type = 0;
    HRESULT hr = U32(&type);
    if (FAILED(hr)) return hr;
    uint32_t small = 0;
    uint64_t large = 0;
    switch (type) {
    case VT_EMPTY: case VT_NULL: break;
    case VT_I1: case VT_UI1: hr = U32(&small); value->bVal = (BYTE)small; break;
    case VT_I2: case VT_UI2: case VT_BOOL: hr = U32(&small); value->uiVal = (USHORT)small; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4:
        hr = U32(&small);
        value->ulVal = small;
        break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: hr = U64(&large); value->ullVal = large; break;
    case VT_BSTR: hr = Bstr(&value->bstrVal); break;
    case VT_UNKNOWN: hr = Interface(IID_IUnknown, reinterpret_cast<void**>(&value->punkVal)); break;
    case VT_DISPATCH: hr = Interface(IID_IDispatch, reinterpret_cast<void**>(&value->pdispVal)); break;
    default: return RPC_E_INVALID_DATA;
    }
    if (FAILED(hr)) return hr;
    value->vt = (VARTYPE)type;
    return S_OK;
}

}  // namespace tarn::com
