/*
 * Carries calls on IClassFactory, ISupportErrorInfo and IDispatch from a proxy to the real object,
 * and keeps the table that maps an interface id to its marshaler. The proxy side writes its
 * arguments to a CallWriter; the matching stub function reads them in the same order, calls the
 * target and writes the out-values, which the proxy's reader then takes back. The streams hold
 * bare values without field names, so both halves of a method must change together, including the
 * flags that say which out-pointers the caller passed. Marshaler lookups try the table first and
 * type libraries last.
 */
#include <map>
#include <mutex>
#include <vector>

#include "com/apartment.h"
#include "com/remote/marshal.h"
#include "com/remote/proxy_manager.h"
#include "com/remote/type_info_marshal.h"
#include "com/remote/typelib_marshal.h"
#include "owners.h"
#include "typelib/typelib.h"

namespace tarn::com {
namespace {

// Limit for argument and name counts, kept on both sides: the proxy refuses a larger count with
// E_INVALIDARG before sending, the stub with RPC_E_INVALID_DATA before sizing its vectors. 0x10000
// itself still passes.
constexpr uint32_t kMaxCount = 0x10000;

// Reads the word that says whether the caller supplied something optional, such as an out-pointer.
// Any nonzero word counts as yes.
HRESULT Optional(CallReader& in, bool* present)
{
    uint32_t flag = 0;
    HRESULT hr = in.U32(&flag);
    *present = flag != 0;
    return hr;
}

// IClassFactory: 3 CreateInstance, 4 LockServer.
class ClassFactoryProxy : public Proxy<IClassFactory> {
public:
    using Proxy::Proxy;

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        // Cleared before anything can fail, so the refusal below, or a call whose reply is never
        // read, leaves the caller a null pointer.
        if (object) *object = nullptr;
        // An object in another apartment cannot be aggregated.
        if (outer) return CLASS_E_NOAGGREGATION;
        return Call(
            3,
            [&](CallWriter& in) {
                in.Guid(riid);
                // Only the presence of the out-pointer crosses, not its address; without one the
                // stub answers E_POINTER.
                in.U32(object != nullptr);
                return S_OK;
            },
            [&](CallReader& out) { return object ? out.Interface(riid, object) : S_OK; });
    }

    HRESULT LockServer(BOOL lock) override
    {
        // The stub writes no values for this method, so there is no reader to pass.
        return Call(
            4,
            [&](CallWriter& in) {
                in.U32((uint32_t)lock);
                return S_OK;
            },
            nullptr);
    }
};

// The cast below asks the object nothing, so `target` must already be its IClassFactory pointer.
// Method numbers count from the start of the interface, with 0 to 2 belonging to IUnknown, hence 3
// and 4.
HRESULT ClassFactoryStub(IUnknown* target, uint32_t method, CallReader& in, CallWriter& out)
{
    auto* factory = static_cast<IClassFactory*>(target);
    HRESULT hr;
    if (method == 3) {
        IID iid;
        bool wanted = false;
        if (FAILED(hr = in.Guid(&iid)) || FAILED(hr = Optional(in, &wanted))) return hr;
        // A caller without an out-pointer made the mistake; the object is not asked to cope.
        if (!wanted) return E_POINTER;
        tarn::ComRef<IUnknown> made;
        hr = factory->CreateInstance(nullptr, iid, made.ReceiveVoid());
        if (SUCCEEDED(hr)) {
            // A created object whose pointer cannot be written is of no use to the caller, so the
            // write error replaces the success. Otherwise the factory's own success code goes back
            // unchanged.
            HRESULT written = out.Interface(made.Get(), iid);
            if (FAILED(written)) hr = written;
        }
        return hr;
    }
    if (method == 4) {
        uint32_t lock = 0;
        if (FAILED(hr = in.U32(&lock))) return hr;
        return factory->LockServer((BOOL)lock);
    }
    return RPC_E_INVALID_DATA;
}

// ISupportErrorInfo: 3 InterfaceSupportsErrorInfo.
class SupportErrorInfoProxy : public Proxy<ISupportErrorInfo> {
public:
    using Proxy::Proxy;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return Call(
            3,
            [&](CallWriter& in) {
                in.Guid(riid);
                return S_OK;
            },
            nullptr);
    }
};

// The answer is the HRESULT itself, S_OK or S_FALSE, so the writer stays unused.
HRESULT SupportErrorInfoStub(IUnknown* target, uint32_t method, CallReader& in, CallWriter&)
{
    if (method != 3) return RPC_E_INVALID_DATA;
    IID iid;
    HRESULT hr = in.Guid(&iid);
    if (FAILED(hr)) return hr;
    return static_cast<ISupportErrorInfo*>(target)->InterfaceSupportsErrorInfo(iid);
}

// `lock` guards `byIid`. Lookups copy the entry out under it, so no marshaler code runs while it
// is held.
struct Marshalers {
    std::mutex lock;
    std::map<GUID, InterfaceMarshaler, GuidLess> byIid;
};

Marshalers& KnownMarshalers()
{
    // Built once, by the first caller, and not deleted, so calls made while static objects are
    // being destroyed still find the table.
    static Marshalers* all = [] {
        auto* made = new Marshalers;
        made->byIid[IID_IClassFactory] = {MakeProxy<ClassFactoryProxy>, ClassFactoryStub};
        made->byIid[IID_IDispatch] = {MakeProxy<DispatchProxy<IDispatch>>, InvokeDispatchStub};
        made->byIid[IID_ISupportErrorInfo] = {MakeProxy<SupportErrorInfoProxy>, SupportErrorInfoStub};
        made->byIid[IID_ITypeInfo] = TypeInfoMarshaler();
        made->byIid[IID_ITypeLib] = TypeLibMarshaler();
        return made;
    }();
    return *all;
}

}  // namespace

// Replaces an earlier entry for the same id, the built-in ones included. Copies that lookups have
// already handed out keep the old functions.
void RegisterInterfaceMarshaler(REFIID iid, const InterfaceMarshaler& marshaler)
{
    Marshalers& all = KnownMarshalers();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byIid[iid] = marshaler;
}

// On a miss `*marshaler` is left as it was, so a caller can go on to the next source with the same
// variable.
bool FindRegisteredMarshaler(REFIID iid, InterfaceMarshaler* marshaler)
{
    Marshalers& all = KnownMarshalers();
    std::lock_guard<std::mutex> guard(all.lock);
    auto it = all.byIid.find(iid);
    if (it == all.byIid.end()) return false;
    *marshaler = it->second;
    return true;
}

// Chooses the marshaler for a proxy of one particular object: a registered one wins, then the
// layout offered for this object, then a type library. The manager is needed because an offered
// layout holds for its own object only.
bool FindProxyMarshaler(ProxyManager& manager, REFIID iid, InterfaceMarshaler* marshaler)
{
    if (FindRegisteredMarshaler(iid, marshaler)) return true;
    // What the object's process described spares reading the interface's library here.
    if (manager.OfferedLayout(iid)) {
        *marshaler = OfferedLayoutMarshaler();
        return true;
    }
    return FindTypeLibMarshaler(iid, marshaler);
}

// The lookup without an object at hand, so offered layouts play no part in it.
bool FindInterfaceMarshaler(REFIID iid, InterfaceMarshaler* marshaler)
{
    if (FindRegisteredMarshaler(iid, marshaler)) return true;
    // As on Windows, an interface that a registered type library describes needs no code of its own.
    return FindTypeLibMarshaler(iid, marshaler);
}

// IDispatch: 3 GetTypeInfoCount, 4 GetTypeInfo, 5 GetIDsOfNames, 6 Invoke.

HRESULT ProxyGetTypeInfoCount(ProxyBase& proxy, UINT* count)
{
    return proxy.Call(
        3,
        [&](CallWriter& in) {
            in.U32(count != nullptr);
            return S_OK;
        },
        [&](CallReader& out) { return count ? out.U32(count) : S_OK; });
}

HRESULT ProxyGetTypeInfo(ProxyBase& proxy, UINT index, LCID locale, ITypeInfo** info)
{
    if (info) *info = nullptr;
    return proxy.Call(
        4,
        [&](CallWriter& in) {
            in.U32(index);
            in.U32(locale);
            in.U32(info != nullptr);
            return S_OK;
        },
        [&](CallReader& out) { return info ? out.Interface(IID_ITypeInfo, reinterpret_cast<void**>(info)) : S_OK; });
}

HRESULT ProxyGetIDsOfNames(ProxyBase& proxy, REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids)
{
    // A null name array is accepted only with a count of 0, where the loop below never touches it.
    if ((!names && count) || count > kMaxCount) return E_INVALIDARG;
    return proxy.Call(
        5,
        [&](CallWriter& in) {
            in.Guid(riid);
            in.U32(count);
            for (UINT i = 0; i < count; ++i) in.String(names[i]);
            in.U32(locale);
            in.U32(ids != nullptr);
            return S_OK;
        },
        [&](CallReader& out) {
            if (!ids) return S_OK;
            // The ids are read even when the call failed, because DISP_E_UNKNOWNNAME still comes
            // with an array: known names have their ids and the others DISPID_UNKNOWN. This relies
            // on the stub sending exactly `count` ids whenever it has called the object.
            for (UINT i = 0; i < count; ++i) {
                HRESULT hr = out.U32(reinterpret_cast<uint32_t*>(&ids[i]));
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        },
        ProxyBase::Always);
}

namespace {

// What the callee left in the by-reference arguments replaces the caller's values, all of them
// or, when the reply is bad, none.
HRESULT ReadWrittenBack(CallReader& out, DISPPARAMS* params)
{
    if (!params) return S_OK;
    // Indexes of the by-reference arguments, in rising order, which is the order the stub writes
    // their values in. With VT_BYREF set on arguments 1 and 3 of four, this holds {1, 3};
    // values[0] then belongs to rgvarg[1] and values[1] to rgvarg[3].
    std::vector<UINT> references;
    for (UINT i = 0; i < params->cArgs; ++i)
        if (params->rgvarg[i].vt & VT_BYREF) references.push_back(i);
    std::vector<VARIANT> values(references.size());
    for (VARIANT& v : values) VariantInit(&v);
    // Values already read are freed here when a later one fails or does not fit.
    auto clearValues = tarn::ScopeGuard([&] {
        for (VARIANT& v : values) VariantClear(&v);
    });
    for (size_t k = 0; k < references.size(); ++k) {
        HRESULT hr = out.Variant(&values[k]);
        if (FAILED(hr)) return hr;
        if (!FitsReference(params->rgvarg[references[k]], values[k])) return RPC_E_INVALID_DATA;
    }
    for (size_t k = 0; k < references.size(); ++k) ReplaceReferenced(params->rgvarg[references[k]], &values[k]);
    return S_OK;
}

}  // namespace

HRESULT ProxyInvoke(ProxyBase& proxy, DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    // Null `params` is allowed and crosses as a flag of 0. Otherwise these checks make the loops
    // below stay within the caller's arrays: one argument with one named id passes, one argument
    // with two named ids does not.
    if (params && (params->cArgs > kMaxCount || params->cNamedArgs > params->cArgs ||
                   (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs)))
        return E_INVALIDARG;
    // Both are pure out-values: old contents are overwritten, not freed, and the caller finds them
    // empty if no reply is read.
    if (result) VariantInit(result);
    if (exception) *exception = EXCEPINFO{};
    return proxy.Call(
        6,
        [&](CallWriter& in) {
            in.U32((uint32_t)member);
            in.Guid(riid);
            in.U32(locale);
            in.U32(flags);
            in.U32(params != nullptr);
            if (params) {
                in.U32(params->cArgs);
                for (UINT i = 0; i < params->cArgs; ++i) {
                    HRESULT hr = in.Variant(params->rgvarg[i], true);
                    if (FAILED(hr)) {
                        // rgvarg's own index: the caller's arguments stand in it in reverse order.
                        if (argumentError) *argumentError = i;
                        return hr;
                    }
                }
                in.U32(params->cNamedArgs);
                for (UINT i = 0; i < params->cNamedArgs; ++i) in.U32((uint32_t)params->rgdispidNamedArgs[i]);
            }
            in.U32(result != nullptr);
            in.U32(exception != nullptr);
            in.U32(argumentError != nullptr);
            return S_OK;
        },
        [&](CallReader& out) {
            // Reads in the order InvokeStub writes: result, exception, argument index,
            // by-reference values. It runs for failed calls too, since DISP_E_EXCEPTION is a
            // failure and the exception's details come with it.
            HRESULT hr = S_OK;
            if (result && FAILED(hr = out.Variant(result))) return hr;
            // pfnDeferredFillIn stays null from the reset above; the stub has already run it, as a
            // function pointer means nothing in another process.
            if (exception) {
                uint32_t code = 0, context = 0, scode = 0;
                if (FAILED(hr = out.U32(&code)) || FAILED(hr = out.Bstr(&exception->bstrSource)) ||
                    FAILED(hr = out.Bstr(&exception->bstrDescription)) ||
                    FAILED(hr = out.Bstr(&exception->bstrHelpFile)) || FAILED(hr = out.U32(&context)) ||
                    FAILED(hr = out.U32(&scode)))
                    return hr;
                exception->wCode = (WORD)code;
                exception->dwHelpContext = context;
                exception->scode = (SCODE)scode;
            }
            if (argumentError && FAILED(hr = out.U32(argumentError))) return hr;
            return ReadWrittenBack(out, params);
        },
        ProxyBase::Always);
}

namespace {

// Rebuilds the arguments that ProxyInvoke sent, calls the object and writes the reply. Returns
// before the call to Invoke leave the reply empty; after it, the values asked for are written
// whether or not the object succeeded.
HRESULT InvokeStub(IDispatch* dispatch, CallReader& in, CallWriter& out)
{
    uint32_t member = 0, locale = 0, flags = 0;
    IID riid;
    bool hasParams = false, wantResult = false, wantException = false, wantArgumentError = false;
    HRESULT hr;
    if (FAILED(hr = in.U32(&member)) || FAILED(hr = in.Guid(&riid)) || FAILED(hr = in.U32(&locale)) ||
        FAILED(hr = in.U32(&flags)) || FAILED(hr = Optional(in, &hasParams)))
        return hr;
    // A by-reference argument points into `referenced`, which owns its value.
    std::vector<VARIANT> arguments, referenced;
    std::vector<DISPID> named;
    // Clearing a VT_BYREF argument does not free what it points to, so the values in `referenced`
    // need a pass of their own.
    auto clearArguments = tarn::ScopeGuard([&] {
        for (VARIANT& v : arguments) VariantClear(&v);
        for (VARIANT& v : referenced) VariantClear(&v);
    });
    if (hasParams) {
        uint32_t count = 0;
        if (FAILED(hr = in.U32(&count))) return hr;
        // Counts at least four bytes for each argument, so a false count is refused before it
        // costs memory: with 400 bytes left, 100 arguments pass and 101 do not.
        if (count > kMaxCount || count > in.Left() / sizeof(uint32_t)) return RPC_E_INVALID_DATA;
        arguments.resize(count);
        // Both vectors get their final size before the first read. By-reference arguments point
        // into `referenced`, and growing it later would leave those pointers dangling.
        referenced.resize(count);
        for (VARIANT& v : arguments) VariantInit(&v);
        for (VARIANT& v : referenced) VariantInit(&v);
        for (uint32_t i = 0; i < count; ++i)
            if (FAILED(hr = in.Variant(&arguments[i], &referenced[i]))) return hr;
        uint32_t namedCount = 0;
        if (FAILED(hr = in.U32(&namedCount))) return hr;
        if (namedCount > count) return RPC_E_INVALID_DATA;
        named.resize(namedCount);
        for (DISPID& id : named)
            if (FAILED(hr = in.U32(reinterpret_cast<uint32_t*>(&id)))) return hr;
    }
    if (FAILED(hr = Optional(in, &wantResult)) || FAILED(hr = Optional(in, &wantException)) ||
        FAILED(hr = Optional(in, &wantArgumentError)))
        return hr;
    // Borrows the vectors' storage, so they must stay unchanged until Invoke returns.
    DISPPARAMS params{arguments.data(), named.data(), (UINT)arguments.size(), (UINT)named.size()};
    tarn::Variant result;
    EXCEPINFO exception{};
    UINT argumentError = 0;
    hr = dispatch->Invoke((DISPID)member, riid, locale, (WORD)flags, hasParams ? &params : nullptr,
                          wantResult ? result.Receive() : nullptr, wantException ? &exception : nullptr,
                          wantArgumentError ? &argumentError : nullptr);
    // Must come before the fields are used: a deferred exception has its code and strings filled
    // in only by this call.
    if (wantException && exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    tarn::Bstr source(exception.bstrSource), description(exception.bstrDescription), helpFile(exception.bstrHelpFile);
    // Kept apart from `hr`, because a failed Invoke still has to deliver its exception, argument
    // index and by-reference values.
    HRESULT written = S_OK;
    if (wantResult) written = out.Variant(result.Get());
    if (wantException) {
        out.U32(exception.wCode);
        out.Bstr(source.Get());
        out.Bstr(description.Get());
        out.Bstr(helpFile.Get());
        out.U32(exception.dwHelpContext);
        out.U32((uint32_t)exception.scode);
    }
    if (wantArgumentError) out.U32(argumentError);
    // One value for each by-reference argument, lowest index first, as ReadWrittenBack expects.
    for (size_t i = 0; i < arguments.size() && SUCCEEDED(written); ++i)
        if (arguments[i].vt & VT_BYREF) written = out.Variant(referenced[i]);
    // A write error outranks the object's own result, since the reply is then incomplete.
    return FAILED(written) ? written : hr;
}

}  // namespace

// `target` must already be the object's IDispatch pointer, as the cast does no query. Methods 3 to
// 5 are handled here and Invoke has its own function; other numbers are bad data.
HRESULT InvokeDispatchStub(IUnknown* target, uint32_t method, CallReader& in, CallWriter& out)
{
    auto* dispatch = static_cast<IDispatch*>(target);
    HRESULT hr;
    bool wanted = false;
    switch (method) {
    case 3: {
        if (FAILED(hr = Optional(in, &wanted))) return hr;
        if (!wanted) return E_POINTER;
        UINT count = 0;
        hr = dispatch->GetTypeInfoCount(&count);
        if (SUCCEEDED(hr)) out.U32(count);
        return hr;
    }
    case 4: {
        uint32_t index = 0, locale = 0;
        if (FAILED(hr = in.U32(&index)) || FAILED(hr = in.U32(&locale)) || FAILED(hr = Optional(in, &wanted)))
            return hr;
        if (!wanted) return E_POINTER;
        tarn::ComRef<ITypeInfo> info;
        hr = dispatch->GetTypeInfo(index, locale, info.Receive());
        if (SUCCEEDED(hr)) {
            HRESULT written = out.Interface(info.Get(), IID_ITypeInfo);
            if (FAILED(written)) hr = written;
        }
        return hr;
    }
    case 5: {
        IID riid;
        uint32_t count = 0, locale = 0;
        if (FAILED(hr = in.Guid(&riid)) || FAILED(hr = in.U32(&count))) return hr;
        if (count > kMaxCount) return RPC_E_INVALID_DATA;
        // Starts out all null, which SysFreeString accepts, so the guard can free the whole array
        // even when reading stops halfway.
        std::vector<BSTR> names(count, nullptr);
        auto freeNames = tarn::ScopeGuard([&] {
            for (BSTR name : names) SysFreeString(name);
        });
        for (BSTR& name : names)
            if (FAILED(hr = in.Bstr(&name))) return hr;
        if (FAILED(hr = in.U32(&locale)) || FAILED(hr = Optional(in, &wanted))) return hr;
        // The array is an out-value of the call: the object always gets one, whatever the peer says.
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        hr = dispatch->GetIDsOfNames(riid, names.data(), count, locale, ids.data());
        // Sent whatever `hr` is: for two names of which the second is unknown, the caller gets the
        // first id and DISPID_UNKNOWN along with the error.
        if (wanted)
            for (DISPID id : ids) out.U32((uint32_t)id);
        return hr;
    }
    case 6:
        return InvokeStub(dispatch, in, out);
    default:
        return RPC_E_INVALID_DATA;
    }
}

}  // namespace tarn::com
