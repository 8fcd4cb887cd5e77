/*
 * Copies type descriptions (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR) through a call stream. The
 * write functions flatten a structure and follow its pointers, with a presence word before nested
 * parts that may be missing; the read functions rebuild it in the same field order. A
 * DescriptionReader places whatever the rebuilt structure points to in a DescriptionCopy, so a
 * single object owns the whole tree and frees it together. Counts, enumeration values and nesting
 * depth are checked while reading, and such a copy reaches the caller only once it is complete.
 */
#include "com/remote/type_descriptions.h"

#include <cstring>
#include <new>

namespace tarn::com {
namespace {

// The least a parameter takes on the wire (type, flags, default marker), and a dimension.
constexpr size_t kMinElementBytes = 12;
constexpr size_t kBoundBytes = 8;

// Writes a type from the outside in, one level for each call. A pointer to a pointer to VT_I4
// becomes 26, 1, 26, 1, 3: each VT_PTR with its presence word, then the plain type. The depth
// limit also ends a description that refers back to itself.
HRESULT WriteType(CallWriter& out, const TYPEDESC& type, int depth)
{
    if (depth > kMaxTypeDepth) return TYPE_E_UNSUPFORMAT;
    out.U32(type.vt);
    switch (type.vt) {
    case VT_PTR: case VT_SAFEARRAY:
        out.U32(type.lptdesc != nullptr);
        return type.lptdesc ? WriteType(out, *type.lptdesc, depth + 1) : S_OK;
    case VT_CARRAY:
        out.U32(type.lpadesc != nullptr);
        if (!type.lpadesc) return S_OK;
        out.U32(type.lpadesc->cDims);
        // The bounds go ahead of the element type because the reader has to size the array's block
        // before it reads on.
        for (USHORT d = 0; d < type.lpadesc->cDims; ++d) {
            out.U32(type.lpadesc->rgbounds[d].cElements);
            out.U32((uint32_t)type.lpadesc->rgbounds[d].lLbound);
        }
        return WriteType(out, type.lpadesc->tdescElem, depth + 1);
    case VT_USERDEFINED:
        out.U32(type.hreftype);
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT WriteElement(CallWriter& out, const ELEMDESC& element)
{
    HRESULT hr = WriteType(out, element.tdesc, 0);
    if (FAILED(hr)) return hr;
    USHORT flags = element.paramdesc.wParamFlags;
    out.U32(flags);
    // The flag alone does not prove that a value is there, so a word of its own says whether one
    // follows. The flags cross unchanged either way.
    bool withDefault = (flags & PARAMFLAG_FHASDEFAULT) && element.paramdesc.pparamdescex;
    out.U32(withDefault);
    return withDefault ? out.Variant(element.paramdesc.pparamdescex->varDefaultValue) : S_OK;
}

// A WORD travels as 32 bits. One that does not fit is refused, not cut down: 0x10000 would
// otherwise turn into 0.
HRESULT ReadWord(CallReader& in, WORD* value)
{
    uint32_t wide = 0;
    HRESULT hr = in.U32(&wide);
    if (FAILED(hr)) return hr;
    if (wide > 0xFFFF) return RPC_E_INVALID_DATA;
    *value = (WORD)wide;
    return S_OK;
}

// The writer extends the sign to 32 bits, so -1 travels as 0xFFFFFFFF and comes back as -1.
// 0x0000FFFF is 65535 here and is refused.
HRESULT ReadShort(CallReader& in, SHORT* value)
{
    uint32_t wide = 0;
    HRESULT hr = in.U32(&wide);
    if (FAILED(hr)) return hr;
    int32_t signedValue = (int32_t)wide;
    if (signedValue < -0x8000 || signedValue > 0x7FFF) return RPC_E_INVALID_DATA;
    *value = (SHORT)signedValue;
    return S_OK;
}

// A value outside the enumeration is bad data, not a value to hand on.
template <typename Enum>
HRESULT ReadEnum(CallReader& in, Enum* value, uint32_t highest)
{
    uint32_t wide = 0;
    HRESULT hr = in.U32(&wide);
    if (FAILED(hr)) return hr;
    // `highest` itself passes. The comparison is unsigned, so a negative value sent as a word is
    // refused as well.
    if (wide > highest) return RPC_E_INVALID_DATA;
    *value = (Enum)wide;
    return S_OK;
}

}  // namespace

DescriptionCopy::DescriptionCopy()
{
    // Pointers in the description stay null until the reader sets them.
    std::memset(&head_, 0, sizeof head_);
}

// Frees what the variants and the schema string own; the containers free their own storage. Each
// variant must therefore be initialised as soon as it is added, even if reading it then fails.
DescriptionCopy::~DescriptionCopy()
{
    for (PARAMDESCEX& d : defaults_) VariantClear(&d.varDefaultValue);
    for (VARIANT& v : values_) VariantClear(&v);
    SysFreeString(schema_);
}

// Fills a copy from the stream; every count is checked against what is left before it is used.
class DescriptionReader {
public:
    DescriptionReader(CallReader& in, DescriptionCopy& copy) : in_(in), copy_(copy) {}

    // Rebuilds one level and calls itself for the next, with the depth limit that WriteType uses.
    // Nested types live in the copy, and `inner` is still being filled while deeper calls add more
    // of them, so `types_` must not move its elements when it grows.
    HRESULT Type(TYPEDESC* type, int depth)
    {
        if (depth > kMaxTypeDepth) return RPC_E_INVALID_DATA;
        std::memset(type, 0, sizeof *type);
        HRESULT hr = ReadWord(in_, &type->vt);
        if (FAILED(hr)) return hr;
        uint32_t present = 0;
        switch (type->vt) {
        case VT_PTR: case VT_SAFEARRAY: {
            // An absent inner type returns S_OK here and leaves the pointer null.
            if (FAILED(hr = in_.U32(&present)) || !present) return hr;
            TYPEDESC& inner = copy_.types_.emplace_back();
            type->lptdesc = &inner;
            return Type(&inner, depth + 1);
        }
        case VT_CARRAY: {
            if (FAILED(hr = in_.U32(&present)) || !present) return hr;
            uint32_t dims = 0;
            if (FAILED(hr = in_.U32(&dims))) return hr;
            // A count of 0 would wrap in the size computed below, and one above 0xFFFF would not
            // fit cDims. The last test asks for eight bytes per dimension: with 20 bytes left, two
            // dimensions pass and three do not.
            if (dims == 0 || dims > 0xFFFF || dims > in_.Left() / kBoundBytes) return RPC_E_INVALID_DATA;
            // ARRAYDESC already contains the first bound, so three dimensions need room for two
            // more.
            size_t bytes = sizeof(ARRAYDESC) + (dims - 1) * sizeof(SAFEARRAYBOUND);
            // The copy owns the block from here on, so the error returns below have nothing to
            // free.
            auto& raw = copy_.arrays_.emplace_back(new (std::nothrow) unsigned char[bytes]());
            if (!raw) return E_OUTOFMEMORY;
            auto* array = new (raw.get()) ARRAYDESC{};
            array->cDims = (USHORT)dims;
            for (uint32_t d = 0; d < dims; ++d) {
                uint32_t bound = 0;
                if (FAILED(hr = in_.U32(&array->rgbounds[d].cElements)) || FAILED(hr = in_.U32(&bound))) return hr;
                array->rgbounds[d].lLbound = (LONG)bound;
            }
            type->lpadesc = array;
            return Type(&array->tdescElem, depth + 1);
        }
        case VT_USERDEFINED:
            return in_.U32(&type->hreftype);
        default:
            return S_OK;
        }
    }

    HRESULT Element(ELEMDESC* element)
    {
        std::memset(element, 0, sizeof *element);
        HRESULT hr = Type(&element->tdesc, 0);
        uint32_t withDefault = 0;
        if (FAILED(hr) || FAILED(hr = ReadWord(in_, &element->paramdesc.wParamFlags)) ||
            FAILED(hr = in_.U32(&withDefault)) || !withDefault)
            return hr;
        PARAMDESCEX& value = copy_.defaults_.emplace_back();
        // All zero is VT_EMPTY, which the copy's destructor can clear even when reading the value
        // fails.
        std::memset(&value, 0, sizeof value);
        value.cBytes = sizeof(PARAMDESCEX);
        element->paramdesc.pparamdescex = &value;
        return in_.Variant(&value.varDefaultValue);
    }

    // The copy keeps the string and `*schema` only borrows it. There is one slot, so a description
    // can have one schema string.
    HRESULT Schema(LPOLESTR* schema)
    {
        HRESULT hr = in_.Bstr(&copy_.schema_);
        *schema = copy_.schema_;
        return hr;
    }

    std::vector<SCODE>& Scodes() { return copy_.scodes_; }
    std::vector<ELEMDESC>& Params() { return copy_.params_; }
    VARIANT& NewValue()
    {
        VARIANT& value = copy_.values_.emplace_back();
        VariantInit(&value);
        return value;
    }

private:
    CallReader& in_;
    DescriptionCopy& copy_;
};

HRESULT WriteTypeAttr(CallWriter& out, const TYPEATTR& attr)
{
    out.Guid(attr.guid);
    out.U32(attr.lcid);
    out.U32((uint32_t)attr.memidConstructor);
    out.U32((uint32_t)attr.memidDestructor);
    out.String(attr.lpstrSchema);
    out.U32(attr.cbSizeInstance);
    out.U32((uint32_t)attr.typekind);
    // ReadTypeAttr lists the same eight fields in the same order; a change here needs the same
    // change there.
    for (WORD value : {attr.cFuncs, attr.cVars, attr.cImplTypes, attr.cbSizeVft, attr.cbAlignment, attr.wTypeFlags,
                       attr.wMajorVerNum, attr.wMinorVerNum})
        out.U32(value);
    HRESULT hr = WriteType(out, attr.tdescAlias, 0);
    if (FAILED(hr)) return hr;
    out.U32(attr.idldescType.wIDLFlags);
    return S_OK;
}

// Builds the description aside and hands it over at the end, so `*copy` is unchanged on failure.
// Moving the unique_ptr does not move the object, and pointers within the description stay valid.
HRESULT ReadTypeAttr(CallReader& in, std::unique_ptr<DescriptionCopy>* copy)
{
    auto made = std::make_unique<DescriptionCopy>();
    DescriptionReader read(in, *made);
    TYPEATTR& attr = *made->TypeAttr();
    HRESULT hr;
    if (FAILED(hr = in.Guid(&attr.guid)) || FAILED(hr = in.U32(&attr.lcid)) ||
        FAILED(hr = in.U32(reinterpret_cast<uint32_t*>(&attr.memidConstructor))) ||
        FAILED(hr = in.U32(reinterpret_cast<uint32_t*>(&attr.memidDestructor))) ||
        FAILED(hr = read.Schema(&attr.lpstrSchema)) || FAILED(hr = in.U32(&attr.cbSizeInstance)) ||
        FAILED(hr = ReadEnum(in, &attr.typekind, TKIND_MAX)))
        return hr;
    for (WORD* value : {&attr.cFuncs, &attr.cVars, &attr.cImplTypes, &attr.cbSizeVft, &attr.cbAlignment,
                        &attr.wTypeFlags, &attr.wMajorVerNum, &attr.wMinorVerNum})
        if (FAILED(hr = ReadWord(in, value))) return hr;
    if (FAILED(hr = read.Type(&attr.tdescAlias, 0)) || FAILED(hr = ReadWord(in, &attr.idldescType.wIDLFlags)))
        return hr;
    *copy = std::move(made);
    return S_OK;
}

HRESULT WriteFuncDesc(CallWriter& out, const FUNCDESC& desc)
{
    out.U32((uint32_t)desc.memid);
    // A null array or a negative count is sent as 0, so the loop never follows a bad pointer.
    uint32_t scodes = desc.lprgscode && desc.cScodes > 0 ? (uint32_t)desc.cScodes : 0;
    out.U32(scodes);
    for (uint32_t i = 0; i < scodes; ++i) out.U32((uint32_t)desc.lprgscode[i]);
    uint32_t params = desc.lprgelemdescParam && desc.cParams > 0 ? (uint32_t)desc.cParams : 0;
    out.U32(params);
    HRESULT hr;
    for (uint32_t i = 0; i < params; ++i)
        if (FAILED(hr = WriteElement(out, desc.lprgelemdescParam[i]))) return hr;
    out.U32((uint32_t)desc.funckind);
    out.U32((uint32_t)desc.invkind);
    out.U32((uint32_t)desc.callconv);
    // The sign is extended on purpose: cParamsOpt may be -1, and ReadShort expects it in this
    // form.
    out.U32((uint32_t)(int32_t)desc.cParamsOpt);
    out.U32((uint32_t)(int32_t)desc.oVft);
    if (FAILED(hr = WriteElement(out, desc.elemdescFunc))) return hr;
    out.U32(desc.wFuncFlags);
    return S_OK;
}

HRESULT ReadFuncDesc(CallReader& in, std::unique_ptr<DescriptionCopy>* copy)
{
    auto made = std::make_unique<DescriptionCopy>();
    DescriptionReader read(in, *made);
    FUNCDESC& desc = *made->FuncDesc();
    uint32_t scodes = 0, params = 0;
    HRESULT hr;
    if (FAILED(hr = in.U32(reinterpret_cast<uint32_t*>(&desc.memid))) || FAILED(hr = in.U32(&scodes))) return hr;
    // cScodes is a SHORT, hence 0x7FFF; the second test keeps the count within the words left in
    // the stream.
    if (scodes > 0x7FFF || scodes > in.Left() / sizeof(uint32_t)) return RPC_E_INVALID_DATA;
    std::vector<SCODE>& codes = read.Scodes();
    codes.resize(scodes);
    for (SCODE& scode : codes)
        if (FAILED(hr = in.U32(reinterpret_cast<uint32_t*>(&scode)))) return hr;
    desc.cScodes = (SHORT)scodes;
    desc.lprgscode = scodes ? codes.data() : nullptr;
    if (FAILED(hr = in.U32(&params))) return hr;
    // Each parameter takes at least 12 bytes, so 120 bytes left allow ten at most, checked before
    // the vector is sized.
    if (params > 0x7FFF || params > in.Left() / kMinElementBytes) return RPC_E_INVALID_DATA;
    std::vector<ELEMDESC>& elements = read.Params();
    // Sized once and not again, since the description keeps a pointer to its data.
    elements.resize(params);
    for (ELEMDESC& element : elements)
        if (FAILED(hr = read.Element(&element))) return hr;
    desc.cParams = (SHORT)params;
    desc.lprgelemdescParam = params ? elements.data() : nullptr;
    if (FAILED(hr = ReadEnum(in, &desc.funckind, FUNC_DISPATCH)) || FAILED(hr = ReadEnum(in, &desc.invkind, INVOKE_PROPERTYPUTREF)) ||
        FAILED(hr = ReadEnum(in, &desc.callconv, CC_MAX)) || FAILED(hr = ReadShort(in, &desc.cParamsOpt)) ||
        FAILED(hr = ReadShort(in, &desc.oVft)) || FAILED(hr = read.Element(&desc.elemdescFunc)) ||
        FAILED(hr = ReadWord(in, &desc.wFuncFlags)))
        return hr;
    *copy = std::move(made);
    return S_OK;
}

HRESULT WriteVarDesc(CallWriter& out, const VARDESC& desc)
{
    out.U32((uint32_t)desc.memid);
    out.String(desc.lpstrSchema);
    out.U32((uint32_t)desc.varkind);
    HRESULT hr;
    // lpvarValue and oInst share storage in VARDESC, and varkind tells which one is valid. It is
    // therefore sent first, and ReadVarDesc branches on it in the same way.
    if (desc.varkind == VAR_CONST) {
        out.U32(desc.lpvarValue != nullptr);
        if (desc.lpvarValue && FAILED(hr = out.Variant(*desc.lpvarValue))) return hr;
    } else {
        out.U32(desc.oInst);
    }
    if (FAILED(hr = WriteElement(out, desc.elemdescVar))) return hr;
    out.U32(desc.wVarFlags);
    return S_OK;
}

HRESULT ReadVarDesc(CallReader& in, std::unique_ptr<DescriptionCopy>* copy)
{
    auto made = std::make_unique<DescriptionCopy>();
    DescriptionReader read(in, *made);
    VARDESC& desc = *made->VarDesc();
    HRESULT hr;
    if (FAILED(hr = in.U32(reinterpret_cast<uint32_t*>(&desc.memid))) || FAILED(hr = read.Schema(&desc.lpstrSchema)) ||
        FAILED(hr = ReadEnum(in, &desc.varkind, VAR_DISPATCH)))
        return hr;
    if (desc.varkind == VAR_CONST) {
        uint32_t present = 0;
        if (FAILED(hr = in.U32(&present))) return hr;
        if (present) {
            // The value belongs to the copy before it is read, so a failure halfway is cleaned up
            // with the rest.
            VARIANT& value = read.NewValue();
            desc.lpvarValue = &value;
            if (FAILED(hr = in.Variant(&value))) return hr;
        }
    } else if (FAILED(hr = in.U32(&desc.oInst))) {
        return hr;
    }
    if (FAILED(hr = read.Element(&desc.elemdescVar)) || FAILED(hr = ReadWord(in, &desc.wVarFlags))) return hr;
    *copy = std::move(made);
    return S_OK;
}

void WriteLibAttr(CallWriter& out, const TLIBATTR& attr)
{
    out.Guid(attr.guid);
    out.U32(attr.lcid);
    out.U32((uint32_t)attr.syskind);
    out.U32(attr.wMajorVerNum);
    out.U32(attr.wMinorVerNum);
    out.U32(attr.wLibFlags);
}

// Fills the caller's structure directly, so a failure can leave it partly filled. TLIBATTR holds
// no pointers, and there is nothing to free.
HRESULT ReadLibAttr(CallReader& in, TLIBATTR* attr)
{
    std::memset(attr, 0, sizeof *attr);
    HRESULT hr;
    if (FAILED(hr = in.Guid(&attr->guid)) || FAILED(hr = in.U32(&attr->lcid)) || FAILED(hr = ReadEnum(in, &attr->syskind, SYS_WIN64)) ||
        FAILED(hr = ReadWord(in, &attr->wMajorVerNum)) || FAILED(hr = ReadWord(in, &attr->wMinorVerNum)) ||
        FAILED(hr = ReadWord(in, &attr->wLibFlags)))
        return hr;
    return S_OK;
}

}  // namespace tarn::com
