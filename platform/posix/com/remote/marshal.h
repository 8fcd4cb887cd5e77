// Proxies and stubs: how calls on one interface become requests on the channel and back.
// The standard interfaces (IUnknown, IClassFactory, IDispatch, ISupportErrorInfo) come
// built in; code that owns a custom interface registers its own pair, or registers a type
// library that describes it (typelib_marshal.h).
//
// What travels: integers, GUIDs, BSTR text, VARIANTs of the automation types (with
// VT_DECIMAL and SAFEARRAYs, and VT_BYREF where a call's arguments allow it), and interface
// pointers. An interface pointer coming out of a single-threaded apartment
// becomes a proxy whose calls run on that apartment's thread, and comes back as the
// original pointer when it returns there; an interface with no registered proxy cannot
// leave its apartment (E_NOINTERFACE). Between threads of one process, interface pointers
// passed as arguments into a call are treated as free-threaded: the callee gets a proxy that
// calls the object directly on the callee's own thread, and whoever gets such a pointer back
// out receives the original object. Interfaces registered as free-threaded (a marshaler with neither proxy nor stub,
// or one marked to travel as itself in the process: ITypeInfo, ITypeLib) travel as the object
// itself. Between processes there is no such shortcut: every reference names its process's
// endpoint and becomes a proxy there.
#pragma once

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/remote/channel.h"

namespace tarn::com {

class ProxyManager;
struct InterfaceLayout;

// Which side of a call a stream is on decides what an interface reference turns into.
enum class Side { Caller, Callee };

// A stream that crosses to another process names the connection it travels on (`link`):
// interface references then name their process's endpoint, and the connection owns them.
class CallWriter {
public:
    CallWriter(std::vector<uint8_t>* bytes, Side side, uint32_t apartment, remote::Connection* link = nullptr);
    CallWriter(const CallWriter&) = delete;
    CallWriter& operator=(const CallWriter&) = delete;

    void U32(uint32_t value);
    void U64(uint64_t value);
    void Guid(REFGUID value);
    // Null and empty stay apart.
    void Text(const OLECHAR* text, uint32_t length, bool present);
    void Bstr(BSTR text) { Text(text, SysStringLen(text), text != nullptr); }
    void String(LPCOLESTR text);
    HRESULT Interface(IUnknown* object, REFIID iid);
    // A VT_BYREF value goes only where `byReference` allows it, as the value it refers to; a type
    // that cannot cross gives DISP_E_BADVARTYPE, a reference to nothing E_INVALIDARG.
    HRESULT Variant(const VARIANT& value, bool byReference = false);
    // Gives back the references taken for interfaces written so far (the call never ran, or
    // failed); true when there were any.
    bool Abandon();
    // Where each interface reference written so far starts.
    const std::vector<uint32_t>& References() const { return references_; }

private:
    HRESULT LocalInterface(IUnknown* object, REFIID iid);
    HRESULT RemoteInterface(IUnknown* object, REFIID iid);
    HRESULT Value(VARTYPE vt, const void* storage, int depth);
    HRESULT Array(VARTYPE element, SAFEARRAY* array, int depth);
    HRESULT NestedVariant(const VARIANT& value, int depth);
    void Record(const std::string& endpoint, uint32_t apartment, uint64_t id, REFIID iid, uint64_t token,
                const InterfaceLayout* layout = nullptr);

    std::vector<uint8_t>* bytes_;
    Side side_;
    uint32_t apartment_;
    remote::Connection* link_;
    std::vector<std::pair<uint32_t, uint64_t>> exported_;  // within this process
    std::vector<std::pair<uint32_t, uint64_t>> credited_;  // to the peer's ledger
    std::vector<uint64_t> held_;                           // records of third processes' objects
    std::vector<uint32_t> references_;
};

class CallReader {
public:
    CallReader(const std::vector<uint8_t>& bytes, Side side, uint32_t apartment, remote::Connection* link = nullptr);

    HRESULT U32(uint32_t* value);
    HRESULT U64(uint64_t* value);
    HRESULT Guid(GUID* value);
    // A BSTR the reader owns (null when null was written).
    HRESULT Bstr(BSTR* text);
    HRESULT Interface(REFIID iid, void** object);
    // A VT_BYREF value is read only with `referenced`, which then holds the value it refers to.
    HRESULT Variant(VARIANT* value, VARIANT* referenced = nullptr);
    // The reference that starts at `position`, as the interface it was written as: for a
    // caller that takes it only to release it.
    HRESULT InterfaceAt(size_t position, IUnknown** object);
    // What is left of the stream: counts read from it are checked against this before anything
    // is allocated for them.
    size_t Left() const { return bytes_.size() - position_; }

private:
    HRESULT Bytes(void* out, size_t count);
    HRESULT RemoteInterface(REFIID iid, void** object, bool described);
    HRESULT Layout(InterfaceLayout* layout);
    HRESULT Value(VARTYPE vt, void* storage, int depth);
    HRESULT Array(VARTYPE element, SAFEARRAY** array, int depth);
    HRESULT NestedVariant(VARIANT* value, int depth);
    HRESULT TypedVariant(uint32_t type, VARIANT* value, int depth);
    // The object of an apartment of this process, as the reader's apartment may hold it.
    HRESULT HomeObject(uint32_t apartment, uint64_t id, REFIID iid, void** object);
    const std::vector<uint8_t>& bytes_;
    size_t position_ = 0;
    Side side_;
    uint32_t apartment_;
    remote::Connection* link_;
};

// What a callee wrote back to a by-reference argument: whether `value` may go where
// `reference` points, and putting it there (releasing what was there; `value` is taken over).
bool FitsReference(const VARIANT& reference, const VARIANT& value);
void ReplaceReferenced(const VARIANT& reference, VARIANT* value);

// The caller's half of one interface of a remote object.
class ProxyBase {
public:
    ProxyBase(ProxyManager* manager, REFIID iid) : manager_(manager), iid_(iid) {}
    virtual ~ProxyBase() = default;
    virtual IUnknown* Pointer() = 0;

    using Writer = std::function<HRESULT(CallWriter&)>;
    using Reader = std::function<HRESULT(CallReader&)>;
    enum ReadWhen { OnSuccess, Always };
    // Sends one call; `read` sees the callee's out-values (on success, or always).
    HRESULT Call(uint32_t method, const Writer& write, const Reader& read, ReadWhen when = OnSuccess);

protected:
    HRESULT ManagerQueryInterface(REFIID riid, void** object);
    ULONG ManagerAddRef();
    ULONG ManagerRelease();

private:
    ProxyManager* manager_;
    IID iid_;
};

template <class Interface>
class Proxy : public Interface, public ProxyBase {
public:
    Proxy(ProxyManager* manager, REFIID iid) : ProxyBase(manager, iid) {}
    IUnknown* Pointer() override { return static_cast<Interface*>(this); }
    HRESULT QueryInterface(REFIID riid, void** object) override { return ManagerQueryInterface(riid, object); }
    ULONG AddRef() override { return ManagerAddRef(); }
    ULONG Release() override { return ManagerRelease(); }
};

// The IDispatch half of a proxy, in slots 3 to 6, for dual interfaces.
HRESULT ProxyGetTypeInfoCount(ProxyBase& proxy, UINT* count);
HRESULT ProxyGetTypeInfo(ProxyBase& proxy, UINT index, LCID locale, ITypeInfo** info);
HRESULT ProxyGetIDsOfNames(ProxyBase& proxy, REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids);
HRESULT ProxyInvoke(ProxyBase& proxy, DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

template <class Interface>
class DispatchProxy : public Proxy<Interface> {
public:
    using Proxy<Interface>::Proxy;
    HRESULT GetTypeInfoCount(UINT* count) override { return ProxyGetTypeInfoCount(*this, count); }
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return ProxyGetTypeInfo(*this, index, locale, info);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
    {
        return ProxyGetIDsOfNames(*this, riid, names, count, locale, ids);
    }
    HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override
    {
        return ProxyInvoke(*this, member, riid, locale, flags, params, result, exception, argumentError);
    }
};

// The callee's half: runs slot `method` of `object` (a pointer of the interface). A stub may
// carry what it needs (a marshaler made from a type library carries the interface's layout).
using StubInvoke = std::function<HRESULT(IUnknown* object, uint32_t method, CallReader& in, CallWriter& out)>;
// Slots 3 to 6 of a dual interface, for a custom stub to hand on.
HRESULT InvokeDispatchStub(IUnknown* object, uint32_t method, CallReader& in, CallWriter& out);

struct InterfaceMarshaler {
    ProxyBase* (*makeProxy)(ProxyManager* manager, REFIID iid);
    StubInvoke invoke;
    // Between apartments of one process the object itself travels (it is safe on any thread);
    // the proxy and stub are for other processes only.
    bool asItselfInProcess = false;
};

template <class ProxyClass>
ProxyBase* MakeProxy(ProxyManager* manager, REFIID iid)
{
    return new (std::nothrow) ProxyClass(manager, iid);
}

// Makes calls on `iid` travel between apartments; later registrations replace earlier ones.
void RegisterInterfaceMarshaler(REFIID iid, const InterfaceMarshaler& marshaler);
bool FindInterfaceMarshaler(REFIID iid, InterfaceMarshaler* marshaler);
// Only the marshalers registered in code: the standard interfaces' and custom pairs.
bool FindRegisteredMarshaler(REFIID iid, InterfaceMarshaler* marshaler);
// For a proxy of `manager`'s object: as FindInterfaceMarshaler, except that a layout its own
// process described comes before the library registered here.
bool FindProxyMarshaler(ProxyManager& manager, REFIID iid, InterfaceMarshaler* marshaler);

}  // namespace tarn::com
