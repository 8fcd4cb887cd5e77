/*
 * Walks an ITypeInfo call by call and rebuilds its kind, flags, vtable size and functions as a
 * TypeDescription, which InvokeDescribed later hands to InvokeMember. DescribeType drives the
 * work: it settles which view of the type to read, then passes each FUNCDESC to FunctionOf, which
 * uses ShapeOf for types and ConstantOf for parameter defaults. Descriptors go back to the
 * ITypeInfo once copied, so the result keeps no pointer into them. Names and variables are not
 * copied.
 */
#include "typelib/described.h"

#include "platform/owners.h"
#include "typelib/objects.h"

namespace tarn::typelib {
namespace {

// Depths 0 to 32 are accepted and a type nested further is refused, so a TYPEDESC chain that loops
// back on itself ends in an error, not in exhausted stack.
constexpr int kMaxDepth = 32;

// Copies a TYPEDESC tree by recursion: a pointer to a pointer to VT_I4 becomes VT_PTR holding
// VT_PTR holding VT_I4. A pointer or array without its inner description gives an empty `inner`,
// not an error.
HRESULT ShapeOf(const TYPEDESC& type, int depth, TypeShape* shape)
{
    if (depth > kMaxDepth) return TYPE_E_UNSUPFORMAT;
    shape->vt = type.vt;
    switch (type.vt) {
    case VT_PTR: case VT_SAFEARRAY:
        if (!type.lptdesc) return S_OK;
        shape->inner.resize(1);
        return ShapeOf(*type.lptdesc, depth + 1, &shape->inner[0]);
    case VT_CARRAY:
        if (!type.lpadesc) return S_OK;
        shape->bounds.assign(type.lpadesc->rgbounds, type.lpadesc->rgbounds + type.lpadesc->cDims);
        shape->inner.resize(1);
        return ShapeOf(type.lpadesc->tdescElem, depth + 1, &shape->inner[0]);
    case VT_USERDEFINED:
        shape->href = type.hreftype;
        return S_OK;
    default:
        return S_OK;
    }
}

// Only the constants a library can hold come back as defaults; anything else is left out.
std::optional<Constant> ConstantOf(const VARIANT& value)
{
    Constant constant;
    constant.vt = value.vt;
    switch (value.vt) {
    // The length comes from the BSTR, so embedded NULs survive. A null BSTR has length 0 and reads
    // as empty text.
    case VT_BSTR: constant.text.assign(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)); break;
    // Plain char is unsigned on some platforms; the cast keeps -1 from being read as 255.
    case VT_I1: constant.number = (int8_t)value.cVal; break;
    case VT_UI1: constant.number = value.bVal; break;
    case VT_I2: constant.number = value.iVal; break;
    case VT_UI2: constant.number = value.uiVal; break;
    case VT_BOOL: constant.number = value.boolVal; break;
    case VT_I4: case VT_ERROR: constant.number = value.lVal; break;
    case VT_UI4: constant.number = value.ulVal; break;
    case VT_INT: constant.number = value.intVal; break;
    case VT_UINT: constant.number = value.uintVal; break;
    case VT_I8: case VT_UI8: constant.number = value.llVal; break;
    default: return std::nullopt;
    }
    return constant;
}

HRESULT FunctionOf(const FUNCDESC& desc, Function* f)
{
    f->memid = desc.memid;
    f->kind = desc.funckind;
    f->invoke = desc.invkind;
    f->callconv = desc.callconv;
    f->oVft = desc.oVft;
    f->cParamsOpt = desc.cParamsOpt;
    f->flags = desc.wFuncFlags;
    HRESULT hr = ShapeOf(desc.elemdescFunc.tdesc, 0, &f->result);
    if (FAILED(hr)) return hr;
    // The count is signed: a negative one would turn into a huge size in the resize below. A null
    // array is accepted only with a count of 0.
    if (desc.cParams < 0 || (desc.cParams && !desc.lprgelemdescParam)) return TYPE_E_UNSUPFORMAT;
    f->params.resize((size_t)desc.cParams);
    for (SHORT i = 0; i < desc.cParams; ++i) {
        const ELEMDESC& element = desc.lprgelemdescParam[i];
        Param& p = f->params[(size_t)i];
        p.flags = element.paramdesc.wParamFlags;
        if (FAILED(hr = ShapeOf(element.tdesc, 0, &p.type))) return hr;
        if ((p.flags & PARAMFLAG_FHASDEFAULT) && element.paramdesc.pparamdescex)
            p.defaultValue = ConstantOf(element.paramdesc.pparamdescex->varDefaultValue);
    }
    return S_OK;
}

}  // namespace

HRESULT CopyTypeAttr(ITypeInfo* info, TYPEATTR* copy)
{
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    if (!attr) return E_FAIL;
    *copy = *attr;
    copy->lpstrSchema = nullptr;
    info->ReleaseTypeAttr(attr);
    return S_OK;
}

HRESULT DescribeType(ITypeInfo* info, std::shared_ptr<const DescribedType>* described)
{
    if (!info || !described) return E_INVALIDARG;
    TYPEATTR attr;
    HRESULT hr = CopyTypeAttr(info, &attr);
    if (FAILED(hr)) return hr;
    ComRef<ITypeInfo> view;
    // The dispatch view hides retval and LCID parameters, but a call through the vtable needs the
    // full signature, so a dual type is read through its interface view. `view` holds the
    // reference that keeps the replaced `info` alive until the return.
    if (attr.typekind == TKIND_DISPATCH && (attr.wTypeFlags & TYPEFLAG_FDUAL)) {
        HREFTYPE reference = 0;
        if (FAILED(hr = info->GetRefTypeOfImplType((UINT)-1, &reference)) ||
            FAILED(hr = info->GetRefTypeInfo(reference, view.Receive())))
            return hr;
        if (!view) return E_FAIL;
        info = view.Get();
        // Read again because the kind and vtable size differ between the two views.
        if (FAILED(hr = CopyTypeAttr(info, &attr))) return hr;
    }
    // Built aside and handed over only when complete, so a failure leaves the caller's pointer as
    // it was.
    auto made = std::make_shared<DescribedType>();
    ComRef<ITypeLib> library;
    UINT index = 0;
    if (FAILED(hr = info->GetContainingTypeLib(library.Receive(), &index))) return hr;
    if (!library) return E_FAIL;
    TLIBATTR* libAttr = nullptr;
    if (FAILED(hr = library->GetLibAttr(&libAttr))) return hr;
    if (!libAttr) return E_FAIL;
    made->library.syskind = libAttr->syskind;
    library->ReleaseTLibAttr(libAttr);

    TypeDescription& type = made->type;
    type.kind = attr.typekind;
    type.guid = attr.guid;
    type.flags = attr.wTypeFlags;
    type.vtableSize = attr.cbSizeVft;
    // A pure dispatch interface is invoked through the object's own IDispatch: no members needed.
    if (type.kind == TKIND_DISPATCH && !(type.flags & TYPEFLAG_FDUAL)) {
        *described = std::move(made);
        return S_OK;
    }
    type.functions.resize(attr.cFuncs);
    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(hr = info->GetFuncDesc(i, &desc))) return hr;
        if (!desc) return E_FAIL;
        hr = FunctionOf(*desc, &type.functions[i]);
        // Released before the result is checked, so a function that fails to convert does not leak
        // its description.
        info->ReleaseFuncDesc(desc);
        if (FAILED(hr)) return hr;
    }
    *described = std::move(made);
    return S_OK;
}

HRESULT InvokeDescribed(const DescribedType& described, void* instance, MEMBERID member, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    return InvokeMember(described.library, described.type, instance, member, flags, params, result, exception,
                        argumentError);
}

}  // namespace tarn::typelib
