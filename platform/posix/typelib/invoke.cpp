// ITypeInfo::Invoke: binds DISPPARAMS to a function's parameters and calls the function through
// the instance's table. The library gives the slot as a byte offset for its own pointer size
// (4 for the 32-bit libraries we build), so the slot index is oVft / that size, whatever the
// pointer size of this process. The call itself is a plain call through a function pointer
// whose parameter list is built from the arguments' kinds: with the instance as first argument
// this is how the C++ ABI of our platforms calls a virtual method.
#include <cstring>
#include <vector>

#include "typelib/objects.h"
#include "platform/owners.h"
#include "typelib/slot_call.h"

namespace tarn::typelib {
namespace {

constexpr size_t kMaxArgs = kMaxSlotArguments;
using Arg = SlotArgument;

bool Matches(INVOKEKIND kind, WORD flags)
{
    switch (kind) {
    case INVOKE_FUNC: return flags & DISPATCH_METHOD;
    case INVOKE_PROPERTYGET: return flags & DISPATCH_PROPERTYGET;
    case INVOKE_PROPERTYPUT: return flags & DISPATCH_PROPERTYPUT;
    case INVOKE_PROPERTYPUTREF: return flags & DISPATCH_PROPERTYPUTREF;
    }
    return false;
}

// Types passed by value in one word, and their word.
bool IsWordType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_BOOL: case VT_ERROR: case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
        return true;
    default:
        return false;
    }
}

uintptr_t WordOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I1: return (uintptr_t)(intptr_t)v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return (uintptr_t)(intptr_t)v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_BOOL: return (uintptr_t)(intptr_t)v.boolVal;
    case VT_I4: case VT_ERROR: return (uintptr_t)(intptr_t)v.lVal;
    case VT_INT: return (uintptr_t)(intptr_t)v.intVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_BSTR: return (uintptr_t)v.bstrVal;
    default: return (uintptr_t)v.punkVal;  // VT_UNKNOWN, VT_DISPATCH
    }
}

// Types a [out, retval] pointer may point to: their value fits the VARIANT's union.
bool IsResultType(VARTYPE vt) { return IsWordType(vt) || vt == VT_VARIANT || vt == VT_I8 || vt == VT_UI8; }

// Converted copies of arguments, cleared after the call.
class Temporaries {
public:
    Temporaries() = default;
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    ~Temporaries()
    {
        for (VARIANT& v : values_) VariantClear(&v);
    }
    VARIANT& Add()
    {
        VARIANT& v = values_.emplace_back();
        VariantInit(&v);
        return v;
    }

private:
    std::vector<VARIANT> values_;
};

struct Binding {
    const Param* param = nullptr;
    VARIANT* source = nullptr;
    UINT sourceIndex = 0;  // position in rgvarg, for the argument-error index
};

HRESULT ConvertArgument(const Binding& binding, Temporaries& temporaries, Arg& arg)
{
    const TypeShape& type = binding.param->type;
    VARIANT* source = binding.source;
    if (type.vt == VT_VARIANT) {
        arg.isVariant = true;
        arg.variant = *source;  // lent for the call, as an [in] VARIANT is
        return S_OK;
    }
    if (type.vt == VT_PTR && !type.inner.empty()) {
        VARTYPE pointee = type.inner[0].vt;
        if (pointee == VT_VARIANT) {
            arg.word = (uintptr_t)(source->vt == (VT_VARIANT | VT_BYREF) ? source->pvarVal : source);
            return S_OK;
        }
        if (!IsResultType(pointee) || source->vt != (pointee | VT_BYREF)) return DISP_E_TYPEMISMATCH;
        arg.word = (uintptr_t)source->byref;
        return S_OK;
    }
    if (!IsWordType(type.vt)) return DISP_E_BADVARTYPE;
    if (source->vt == (VT_VARIANT | VT_BYREF) && source->pvarVal) source = source->pvarVal;
    if (source->vt == type.vt) {
        arg.word = WordOf(*source);
        return S_OK;
    }
    VARIANT& converted = temporaries.Add();
    HRESULT hr = VariantChangeType(&converted, source, 0, type.vt);
    if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    arg.word = WordOf(converted);
    return S_OK;
}

// A default value or the "missing" marker for a parameter the caller left out.
HRESULT MissingArgument(const Param& param, Temporaries& temporaries, VARIANT*& source)
{
    VARIANT& value = temporaries.Add();
    if (param.defaultValue) {
        HRESULT hr = ConstantToVariant(*param.defaultValue, &value);
        if (FAILED(hr)) return hr;
    } else if ((param.flags & PARAMFLAG_FOPT) && param.type.vt == VT_VARIANT) {
        value.vt = VT_ERROR;
        value.scode = DISP_E_PARAMNOTFOUND;
    } else {
        return DISP_E_PARAMNOTOPTIONAL;
    }
    source = &value;
    return S_OK;
}

void FillException(HRESULT failure, EXCEPINFO* exception)
{
    std::memset(exception, 0, sizeof *exception);
    exception->scode = failure;
    ComRef<IErrorInfo> error;
    if (GetErrorInfo(0, error.Receive()) != S_OK || !error.Get()) return;
    error->GetSource(&exception->bstrSource);
    error->GetDescription(&exception->bstrDescription);
    error->GetHelpFile(&exception->bstrHelpFile);
    error->GetHelpContext(&exception->dwHelpContext);
}

void SetArgumentError(UINT* argumentError, UINT index)
{
    if (argumentError) *argumentError = index;
}

// Binds rgvarg to the parameters a caller passes (all but retval and lcid). Positional
// arguments come last in rgvarg, in reverse order; named ones carry their position as DISPID,
// and the value of a property put is named DISPID_PROPERTYPUT.
HRESULT BindArguments(const std::vector<const Param*>& visible, bool isPut, DISPPARAMS* params,
                      std::vector<Binding>& bindings, UINT* argumentError)
{
    if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
    if ((params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;
    if (params->cArgs > visible.size()) return DISP_E_BADPARAMCOUNT;
    bindings.assign(visible.size(), Binding{});
    for (size_t i = 0; i < visible.size(); ++i) bindings[i].param = visible[i];

    bool putValueNamed = false;
    for (UINT j = 0; j < params->cNamedArgs; ++j) {
        DISPID id = params->rgdispidNamedArgs[j];
        size_t position;
        if (id == DISPID_PROPERTYPUT && isPut && !visible.empty()) {
            position = visible.size() - 1;
            putValueNamed = true;
        } else if (id >= 0 && (size_t)id < visible.size()) {
            position = (size_t)id;
        } else {
            SetArgumentError(argumentError, j);
            return DISP_E_PARAMNOTFOUND;
        }
        if (bindings[position].source) {
            SetArgumentError(argumentError, j);
            return DISP_E_PARAMNOTFOUND;
        }
        bindings[position].source = &params->rgvarg[j];
        bindings[position].sourceIndex = j;
    }
    if (isPut && !putValueNamed) return DISP_E_PARAMNOTFOUND;

    UINT positional = params->cArgs - params->cNamedArgs;
    for (UINT i = 0; i < positional; ++i) {
        UINT index = params->cArgs - 1 - i;
        if (bindings[i].source) {
            SetArgumentError(argumentError, index);
            return DISP_E_PARAMNOTFOUND;
        }
        bindings[i].source = &params->rgvarg[index];
        bindings[i].sourceIndex = index;
    }
    return S_OK;
}

const Function* FindFunction(const TypeDescription& type, MEMBERID member, WORD flags)
{
    for (const Function& f : type.functions)
        if (f.memid == member && Matches(f.invoke, flags)) return &f;
    return nullptr;
}

}  // namespace

HRESULT InvokeMember(const Library& library, const TypeDescription& type, void* instance, MEMBERID member,
                     WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    if (!instance || !params) return E_INVALIDARG;
    bool pureDispatch = type.kind == TKIND_DISPATCH && !(type.flags & TYPEFLAG_FDUAL);
    if (pureDispatch)
        return static_cast<IDispatch*>(instance)->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result,
                                                         exception, argumentError);
    if (type.kind != TKIND_DISPATCH && type.kind != TKIND_INTERFACE) return TYPE_E_WRONGTYPEKIND;

    const Function* function = FindFunction(type, member, flags);
    if (!function || (function->kind != FUNC_PUREVIRTUAL && function->kind != FUNC_VIRTUAL))
        return DISP_E_MEMBERNOTFOUND;
    unsigned pointerSize = library.PointerSize();
    if (function->oVft < 0 || function->oVft % pointerSize != 0 || (WORD)function->oVft >= type.vtableSize)
        return DISP_E_MEMBERNOTFOUND;
    if (function->result.vt != VT_HRESULT) return DISP_E_BADVARTYPE;
    bool isPut = function->invoke == INVOKE_PROPERTYPUT || function->invoke == INVOKE_PROPERTYPUTREF;

    std::vector<const Param*> visible;
    const Param* retval = nullptr;
    for (const Param& p : function->params) {
        if (p.flags & PARAMFLAG_FRETVAL) {
            retval = &p;
        } else if (!(p.flags & PARAMFLAG_FLCID)) {
            visible.push_back(&p);
        }
    }
    if (function->params.size() > kMaxArgs) return E_NOTIMPL;
    if (retval && (retval->type.vt != VT_PTR || retval->type.inner.empty() || !IsResultType(retval->type.inner[0].vt)))
        return DISP_E_BADVARTYPE;

    std::vector<Binding> bindings;
    HRESULT hr = BindArguments(visible, isPut, params, bindings, argumentError);
    if (FAILED(hr)) return hr;

    Temporaries temporaries;
    VARIANT returned;
    VariantInit(&returned);
    std::vector<Arg> args(function->params.size());
    size_t next = 0;
    for (size_t i = 0; i < function->params.size(); ++i) {
        const Param& p = function->params[i];
        Arg& arg = args[i];
        if (&p == retval) {
            arg.word = retval->type.inner[0].vt == VT_VARIANT ? (uintptr_t)&returned : (uintptr_t)&returned.llVal;
            continue;
        }
        if (p.flags & PARAMFLAG_FLCID) {
            arg.word = LOCALE_USER_DEFAULT;
            continue;
        }
        Binding& binding = bindings[next++];
        if (!binding.source) {
            hr = MissingArgument(p, temporaries, binding.source);
            if (FAILED(hr)) return params->cNamedArgs ? hr : DISP_E_BADPARAMCOUNT;
        }
        hr = ConvertArgument(binding, temporaries, arg);
        if (FAILED(hr)) {
            SetArgumentError(argumentError, binding.sourceIndex);
            return hr;
        }
    }

    void** table = *static_cast<void***>(instance);
    void* slot = table[function->oVft / pointerSize];
    hr = CallSlot(slot, instance, args.data(), args.size());
    if (FAILED(hr)) {
        // The method may have written before failing; what it wrote is not handed on.
        if (retval && retval->type.inner[0].vt == VT_VARIANT) VariantClear(&returned);
        if (!exception) return hr;
        FillException(hr, exception);
        return DISP_E_EXCEPTION;
    }

    if (retval && retval->type.inner[0].vt != VT_VARIANT) returned.vt = retval->type.inner[0].vt;
    if (result && !isPut) {
        *result = returned;
    } else {
        VariantClear(&returned);
    }
    return hr;
}

}  // namespace tarn::typelib
