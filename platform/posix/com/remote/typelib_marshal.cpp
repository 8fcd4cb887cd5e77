// The proxy's table holds plain functions: on the x86-64 and AArch64 C++ ABIs a virtual call
// passes the object first and then its arguments, each integer or pointer in one word, so a
// function taking six words after the object reads any method with up to six such arguments.
// Words past the method's own are left over and never read. The stub calls the object's
// slot with exactly the method's words, through the slot helper that ITypeInfo::Invoke uses.
#include "com/remote/typelib_marshal.h"

#include <array>
#include <map>
#include <memory>
#include <typeinfo>
#include <mutex>
#include <utility>

#include "com/apartment.h"
#include "com/remote/proxy_manager.h"
#include "com/remote/typelib_layout.h"
#include "typelib/slot_call.h"

namespace tarn::com {
namespace {

using Layout = std::shared_ptr<const InterfaceLayout>;
static_assert(kMaxCarriedParams <= tarn::typelib::kMaxSlotArguments);

struct Layouts {
    std::mutex lock;
    std::map<GUID, Layout, GuidLess> byIid;
};

Layouts& Known()
{
    static Layouts* known = new Layouts;
    return *known;
}

Layout LayoutOf(REFIID iid)
{
    Layouts& known = Known();
    std::lock_guard<std::mutex> guard(known.lock);
    auto it = known.byIid.find(iid);
    return it == known.byIid.end() ? nullptr : it->second;
}

IID InterfaceIid(VARTYPE vt) { return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown; }

// One argument's value on the way in, or the storage an [out] argument points to.
struct Value {
    uint64_t word = 0;
    BSTR text = nullptr;
    IUnknown* object = nullptr;
    Value() = default;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value()
    {
        SysFreeString(text);
        if (object) object->Release();
    }
};

HRESULT WriteIn(CallWriter& in, VARTYPE vt, uintptr_t word)
{
    switch (vt) {
    case VT_BOOL: in.U32((uint16_t)word); return S_OK;
    case VT_BSTR: in.Bstr(reinterpret_cast<BSTR>(word)); return S_OK;
    case VT_UNKNOWN: case VT_DISPATCH: return in.Interface(reinterpret_cast<IUnknown*>(word), InterfaceIid(vt));
    default: in.U32((uint32_t)word); return S_OK;
    }
}

HRESULT ReadIn(CallReader& in, VARTYPE vt, Value& value, uintptr_t* word)
{
    HRESULT hr;
    uint32_t small = 0;
    switch (vt) {
    case VT_BSTR:
        hr = in.Bstr(&value.text);
        *word = reinterpret_cast<uintptr_t>(value.text);
        return hr;
    case VT_UNKNOWN: case VT_DISPATCH:
        hr = in.Interface(InterfaceIid(vt), reinterpret_cast<void**>(&value.object));
        *word = reinterpret_cast<uintptr_t>(value.object);
        return hr;
    case VT_BOOL:
        hr = in.U32(&small);
        *word = (uintptr_t)(intptr_t)(int16_t)small;
        return hr;
    default:
        hr = in.U32(&small);
        *word = small;
        return hr;
    }
}

// The callee's [out] value into the reply; `storage` holds what the method wrote.
HRESULT WriteOut(CallWriter& out, VARTYPE vt, Value& storage)
{
    switch (vt) {
    case VT_BSTR:
        storage.text = reinterpret_cast<BSTR>(storage.word);
        out.Bstr(storage.text);
        return S_OK;
    case VT_UNKNOWN: case VT_DISPATCH:
        storage.object = reinterpret_cast<IUnknown*>(storage.word);
        return out.Interface(storage.object, InterfaceIid(vt));
    case VT_BOOL: out.U32((uint16_t)storage.word); return S_OK;
    default: out.U32((uint32_t)storage.word); return S_OK;
    }
}

// The caller's [out] value from the reply, into the caller's own variable.
HRESULT ReadOut(CallReader& out, VARTYPE vt, void* target)
{
    uint32_t small = 0;
    HRESULT hr;
    switch (vt) {
    case VT_BSTR: return out.Bstr(static_cast<BSTR*>(target));
    case VT_UNKNOWN: case VT_DISPATCH: return out.Interface(InterfaceIid(vt), static_cast<void**>(target));
    case VT_BOOL:
        hr = out.U32(&small);
        *static_cast<VARIANT_BOOL*>(target) = (VARIANT_BOOL)small;
        return hr;
    default:
        hr = out.U32(&small);
        *static_cast<uint32_t*>(target) = small;
        return hr;
    }
}

// Empties an [out] variable: before the call, and after a failure part way through the reply.
void ClearOut(VARTYPE vt, void* target, bool release)
{
    switch (vt) {
    case VT_BSTR:
        if (release) SysFreeString(*static_cast<BSTR*>(target));
        *static_cast<BSTR*>(target) = nullptr;
        return;
    case VT_UNKNOWN: case VT_DISPATCH: {
        auto** object = static_cast<IUnknown**>(target);
        if (release && *object) (*object)->Release();
        *object = nullptr;
        return;
    }
    case VT_BOOL: *static_cast<VARIANT_BOOL*>(target) = 0; return;
    default: *static_cast<uint32_t*>(target) = 0; return;
    }
}

HRESULT InvokeLayout(const InterfaceLayout& layout, IUnknown* target, uint32_t method, CallReader& in,
                     CallWriter& out)
{
    if (layout.dispatch && method >= 3 && method < 7) return InvokeDispatchStub(target, method, in, out);
    if (method < layout.firstSlot || method >= layout.SlotCount()) return RPC_E_INVALID_DATA;
    const CarriedMethod& shape = layout.methods[method - layout.firstSlot];
    size_t count = shape.params.size();
    Value values[kMaxCarriedParams];
    uintptr_t words[kMaxCarriedParams] = {};
    HRESULT hr;
    for (size_t i = 0; i < count; ++i) {
        const CarriedParam& param = shape.params[i];
        if (param.out) {
            words[i] = reinterpret_cast<uintptr_t>(&values[i].word);
        } else if (FAILED(hr = ReadIn(in, param.vt, values[i], &words[i]))) {
            return hr;
        }
    }
    tarn::typelib::SlotArgument arguments[kMaxCarriedParams];
    for (size_t i = 0; i < count; ++i) arguments[i].word = words[i];
    void* function = (*reinterpret_cast<void***>(target))[method];
    hr = tarn::typelib::CallSlot(function, target, arguments, count);
    // What a failing method left in its [out] values is its own to free, by the rules of COM.
    if (FAILED(hr)) return hr;
    HRESULT written = S_OK;
    for (size_t i = 0; i < count; ++i) {
        const CarriedParam& param = shape.params[i];
        if (!param.out) continue;
        HRESULT step = WriteOut(out, param.vt, values[i]);
        if (FAILED(step) && SUCCEEDED(written)) written = step;
    }
    return FAILED(written) ? written : hr;
}

// The stub carries its interface's layout with it, so any number of interfaces can have one.
StubInvoke StubFor(Layout layout)
{
    return [layout = std::move(layout)](IUnknown* target, uint32_t method, CallReader& in, CallWriter& out) {
        return InvokeLayout(*layout, target, method, in, out);
    };
}

class TypeLibProxy;

// What the caller holds: a table pointer first, as every interface pointer has.
struct Face {
    void* const* table;
    TypeLibProxy* owner;
};

class TypeLibProxy final : public ProxyBase {
public:
    TypeLibProxy(ProxyManager* manager, REFIID iid, Layout layout);
    IUnknown* Pointer() override { return reinterpret_cast<IUnknown*>(&face_); }

    HRESULT QueryInterface(REFIID riid, void** object) { return ManagerQueryInterface(riid, object); }
    ULONG AddRef() { return ManagerAddRef(); }
    ULONG Release() { return ManagerRelease(); }
    HRESULT CallMethod(uint32_t slot, const uintptr_t* words);

private:
    Layout layout_;
    Face face_;
};

HRESULT FaceQueryInterface(Face* self, REFIID riid, void** object) { return self->owner->QueryInterface(riid, object); }
ULONG FaceAddRef(Face* self) { return self->owner->AddRef(); }
ULONG FaceRelease(Face* self) { return self->owner->Release(); }
HRESULT FaceGetTypeInfoCount(Face* self, UINT* count) { return ProxyGetTypeInfoCount(*self->owner, count); }
HRESULT FaceGetTypeInfo(Face* self, UINT index, LCID locale, ITypeInfo** info)
{
    return ProxyGetTypeInfo(*self->owner, index, locale, info);
}
HRESULT FaceGetIDsOfNames(Face* self, REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids)
{
    return ProxyGetIDsOfNames(*self->owner, riid, names, count, locale, ids);
}
HRESULT FaceInvoke(Face* self, DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    return ProxyInvoke(*self->owner, member, riid, locale, flags, params, result, exception, argumentError);
}

template <uint32_t Slot>
HRESULT Thunk(Face* self, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6)
{
    const uintptr_t words[kMaxCarriedParams] = {a1, a2, a3, a4, a5, a6};
    return self->owner->CallMethod(Slot, words);
}

template <class Function>
void* Entry(Function function)
{
    return reinterpret_cast<void*>(function);
}

// The classes a proxy's table names as its type, for tools that check the type of the object
// behind a virtual call: the interface itself has no C++ class here.
struct DispatchShape : IDispatch {};
struct UnknownShape : IUnknown {};

// Two words lead the slots, as the C++ ABI lays out a table: the offset to the object's top
// and the object's type information.
constexpr size_t kPrefix = 2;
using Table = std::array<void*, kPrefix + kMaxCarriedSlots>;

template <uint32_t... Slot>
Table MakeTable(bool dispatch, std::integer_sequence<uint32_t, Slot...>)
{
    Table table = {nullptr, nullptr, Entry(Thunk<Slot>)...};
    table[1] = const_cast<std::type_info*>(dispatch ? &typeid(DispatchShape) : &typeid(UnknownShape));
    void** slots = table.data() + kPrefix;
    slots[0] = Entry(FaceQueryInterface);
    slots[1] = Entry(FaceAddRef);
    slots[2] = Entry(FaceRelease);
    if (dispatch) {
        slots[3] = Entry(FaceGetTypeInfoCount);
        slots[4] = Entry(FaceGetTypeInfo);
        slots[5] = Entry(FaceGetIDsOfNames);
        slots[6] = Entry(FaceInvoke);
    }
    return table;
}

void* const* TableFor(bool dispatch)
{
    static const Table withDispatch = MakeTable(true, std::make_integer_sequence<uint32_t, kMaxCarriedSlots>());
    static const Table withoutDispatch = MakeTable(false, std::make_integer_sequence<uint32_t, kMaxCarriedSlots>());
    return (dispatch ? withDispatch : withoutDispatch).data() + kPrefix;
}

TypeLibProxy::TypeLibProxy(ProxyManager* manager, REFIID iid, Layout layout)
    : ProxyBase(manager, iid), layout_(std::move(layout))
{
    face_.table = TableFor(layout_->dispatch);
    face_.owner = this;
}

HRESULT TypeLibProxy::CallMethod(uint32_t slot, const uintptr_t* words)
{
    if (slot < layout_->firstSlot || slot >= layout_->SlotCount()) return E_NOTIMPL;
    const CarriedMethod& shape = layout_->methods[slot - layout_->firstSlot];
    size_t count = shape.params.size();
    for (size_t i = 0; i < count; ++i)
        if (shape.params[i].out && !words[i]) return E_POINTER;
    for (size_t i = 0; i < count; ++i)
        if (shape.params[i].out) ClearOut(shape.params[i].vt, reinterpret_cast<void*>(words[i]), false);
    return Call(
        slot,
        [&](CallWriter& in) {
            for (size_t i = 0; i < count; ++i) {
                if (shape.params[i].out) continue;
                HRESULT hr = WriteIn(in, shape.params[i].vt, words[i]);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        },
        [&](CallReader& out) {
            for (size_t i = 0; i < count; ++i) {
                if (!shape.params[i].out) continue;
                HRESULT hr = ReadOut(out, shape.params[i].vt, reinterpret_cast<void*>(words[i]));
                if (SUCCEEDED(hr)) continue;
                // The caller gets all of its [out] values or none.
                for (size_t j = 0; j <= i; ++j)
                    if (shape.params[j].out) ClearOut(shape.params[j].vt, reinterpret_cast<void*>(words[j]), true);
                return hr;
            }
            return S_OK;
        });
}

ProxyBase* MakeTypeLibProxy(ProxyManager* manager, REFIID iid)
{
    // The object's own process knows best how its stub reads a call.
    Layout layout = manager->OfferedLayout(iid);
    if (!layout) layout = LayoutOf(iid);
    if (!layout) return nullptr;
    return new (std::nothrow) TypeLibProxy(manager, iid, std::move(layout));
}

}  // namespace

std::shared_ptr<const InterfaceLayout> KnownLayout(REFIID iid) { return LayoutOf(iid); }

InterfaceMarshaler OfferedLayoutMarshaler() { return {MakeTypeLibProxy, nullptr}; }

bool FindTypeLibMarshaler(REFIID iid, InterfaceMarshaler* marshaler)
{
    if (Layout known = LayoutOf(iid)) {
        *marshaler = {MakeTypeLibProxy, StubFor(std::move(known))};
        return true;
    }
    // Read outside the lock: it loads a library. Only successes are kept, so that a library
    // registered later is still found.
    auto made = std::make_shared<InterfaceLayout>();
    if (FAILED(ReadInterfaceLayout(iid, made.get()))) return false;
    Layout kept;
    {
        Layouts& known = Known();
        std::lock_guard<std::mutex> guard(known.lock);
        kept = known.byIid.emplace(iid, std::move(made)).first->second;
    }
    *marshaler = {MakeTypeLibProxy, StubFor(std::move(kept))};
    return true;
}

}  // namespace tarn::com
