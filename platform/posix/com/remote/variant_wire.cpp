// VARIANTs in a call stream: the type as a 32-bit word, then the value. Values under 32 bits
// take a word; DECIMAL its scale and sign, high word and low 64 bits; a SAFEARRAY a presence
// word, its dimension count, each dimension's count and lower bound as the array stores them,
// then its elements (fixed-size ones as their bytes). A VT_BYREF value carries what it refers
// to; a VT_BYREF|VT_VARIANT the referred VARIANT, itself never a reference.
#include <cstring>
#include <vector>

#include "com/remote/frame.h"
#include "com/remote/marshal.h"

namespace tarn::com {
namespace {

// Arrays of VARIANTs holding arrays: deeper than this is not data anyone sends.
constexpr int kMaxNesting = 16;

// The bytes of one element that travels as its bytes; 0 for the others.
size_t FixedSize(VARTYPE vt)
{
    // A BSTR, an interface pointer or a VARIANT holding one is an address that means nothing in
    // another process, so such elements are sent one by one. The other types go as one block.
    switch (vt) {
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_VARIANT: return 0;
    default: return tarn::oleauto::ArrayElementSize(vt);
    }
}

bool IsArrayElement(VARTYPE vt) { return tarn::oleauto::ArrayElementSize(vt) != 0; }

size_t StoredSize(VARTYPE vt) { return tarn::oleauto::ArrayElementSize(vt); }

// The least an element takes on the wire.
size_t WireSize(VARTYPE vt)
{
    // Gives the reader a floor for its size check. A VARIANT of VT_EMPTY, for instance, is just
    // its type word, 4 bytes.
    size_t fixed = FixedSize(vt);
    return fixed ? fixed : sizeof(uint32_t);
}

// A DECIMAL overlays the whole VARIANT, type word included, while the other values start at the
// union behind the header. The choice rests on value->vt, so the type must be set before the call.
void* ValueStorage(VARIANT* value) { return value->vt == VT_DECIMAL ? (void*)&value->decVal : (void*)&value->llVal; }

}  // namespace

HRESULT CallWriter::Variant(const VARIANT& value, bool byReference)
{
    VARTYPE vt = value.vt;
    if (!(vt & VT_BYREF)) return NestedVariant(value, 0);
    VARTYPE base = vt & ~VT_BYREF;
    // The reader refuses the same references: those the method does not allow, and those to
    // VT_EMPTY or VT_NULL, which have no storage to refer to.
    if (!byReference || base == VT_EMPTY || base == VT_NULL) return DISP_E_BADVARTYPE;
    if (!value.byref) return E_INVALIDARG;
    if (base == VT_VARIANT) {
        if (value.pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;
        U32(vt);
        return NestedVariant(*value.pvarVal, 0);
    }
    // A VT_BYREF|VT_I4 (0x4003) that refers to 7 goes out as the words 0x4003 and 7. Were it
    // VT_BYREF|VT_VARIANT to the same number, the words would be 0x400C, 3 and 7.
    U32(vt);
    return Value(base, value.byref, 0);
}

HRESULT CallWriter::NestedVariant(const VARIANT& value, int depth)
{
    if (value.vt & VT_BYREF) return DISP_E_BADVARTYPE;
    U32(value.vt);
    return Value(value.vt, value.vt == VT_DECIMAL ? (const void*)&value.decVal : (const void*)&value.llVal, depth);
}

HRESULT CallWriter::Value(VARTYPE vt, const void* storage, int depth)
{
    // Tested before the switch because VT_ARRAY is a flag on top of the element type. The storage
    // then holds one SAFEARRAY pointer, whatever the elements are.
    if (vt & VT_ARRAY) return Array(vt & ~VT_ARRAY, *static_cast<SAFEARRAY* const*>(storage), depth);
    switch (vt) {
    case VT_EMPTY: case VT_NULL: return S_OK;
    // Read as unsigned, so that a VT_I1 of -1 goes as 0xFF and not as 0xFFFFFFFF, which the reader
    // would refuse as out of range.
    case VT_I1: case VT_UI1: U32(*static_cast<const uint8_t*>(storage)); return S_OK;
    case VT_I2: case VT_UI2: case VT_BOOL: U32(*static_cast<const uint16_t*>(storage)); return S_OK;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4:
        U32(*static_cast<const uint32_t*>(storage));
        return S_OK;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: {
        uint64_t value;
        std::memcpy(&value, storage, sizeof value);
        U64(value);
        return S_OK;
    }
    case VT_DECIMAL: {
        const auto* value = static_cast<const DECIMAL*>(storage);
        // Scale in the low byte, sign in the next: a negative number with two decimals gives
        // 0x8002. The DECIMAL's reserved first word is left out, since inside a VARIANT it is the
        // type.
        U32((uint32_t)value->scale | (uint32_t)value->sign << 8);
        U32(value->Hi32);
        U64(value->Lo64);
        return S_OK;
    }
    case VT_BSTR: Bstr(*static_cast<const BSTR*>(storage)); return S_OK;
    case VT_UNKNOWN: return Interface(*static_cast<IUnknown* const*>(storage), IID_IUnknown);
    case VT_DISPATCH: return Interface(*static_cast<IUnknown* const*>(storage), IID_IDispatch);
    default: return DISP_E_BADVARTYPE;
    }
}

HRESULT CallWriter::Array(VARTYPE element, SAFEARRAY* array, int depth)
{
    // The outermost array has depth 0 and each array inside a VARIANT element adds one, so sixteen
    // levels pass and the seventeenth is refused. The reader counts the same way.
    if (!IsArrayElement(element) || depth >= kMaxNesting) return DISP_E_BADVARTYPE;
    if (!array) {
        U32(0);
        return S_OK;
    }
    VARTYPE stored = VT_EMPTY;
    // The element type in the VARIANT must agree with what the array itself records, because the
    // code below walks pvData by that type's size. An array without dimensions is refused, as the
    // count would stay at its starting value of 1.
    if (FAILED(SafeArrayGetVartype(array, &stored)) || stored != element || array->cbElements != StoredSize(element) ||
        array->cDims == 0)
        return DISP_E_BADVARTYPE;
    // Cutting back happens after each multiplication, so the next one starts from a small number.
    // A later dimension of 0 elements still brings the count to 0.
    uint64_t count = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        count *= array->rgsabound[d].cElements;
        if (count > remote::kMaxFrameBody) count = remote::kMaxFrameBody + 1;  // keeps the product bounded
    }
    // Could never fit a frame.
    if (count > remote::kMaxFrameBody) return E_INVALIDARG;
    U32(1);
    U32(array->cDims);
    for (USHORT d = 0; d < array->cDims; ++d) {
        U32(array->rgsabound[d].cElements);
        // A negative lower bound survives the cast: -1 travels as 0xFFFFFFFF and the reader's cast
        // to LONG makes it -1 again.
        U32((uint32_t)array->rgsabound[d].lLbound);
    }
    const auto* data = static_cast<const uint8_t*>(array->pvData);
    if (count && !data) return E_INVALIDARG;
    if (size_t fixed = FixedSize(element)) {
        bytes_->insert(bytes_->end(), data, data + count * fixed);
        return S_OK;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* item = data + i * array->cbElements;
        // A VARIANT element writes its own type word first. A BSTR or interface element has none,
        // since the array's type already tells the reader what it is.
        HRESULT hr = element == VT_VARIANT ? NestedVariant(*reinterpret_cast<const VARIANT*>(item), depth + 1)
                                           : Value(element, item, depth + 1);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// For a reference, `value` ends up pointing into `referenced`, which owns what was read and must
// therefore outlive `value`. A null `referenced` means that references are not accepted here.
HRESULT CallReader::Variant(VARIANT* value, VARIANT* referenced)
{
    VariantInit(value);
    uint32_t type = 0;
    HRESULT hr = U32(&type);
    if (FAILED(hr)) return hr;
    if (!(type & VT_BYREF)) return TypedVariant(type, value, 0);
    VARTYPE base = (VARTYPE)(type & ~VT_BYREF);
    if (!referenced || type > 0xFFFF || base == VT_EMPTY || base == VT_NULL) return RPC_E_INVALID_DATA;
    VariantInit(referenced);
    if (base == VT_VARIANT) {
        if (FAILED(hr = NestedVariant(referenced, 0))) return hr;
        value->pvarVal = referenced;
    } else {
        // ValueStorage picks the slot by the type, so the type goes in first. If the read fails,
        // VariantInit takes it out again, and a later VariantClear will not try to free a value
        // that was not fully read.
        referenced->vt = base;
        if (FAILED(hr = Value(base, ValueStorage(referenced), 0))) {
            VariantInit(referenced);
            return hr;
        }
        referenced->vt = base;
        value->byref = ValueStorage(referenced);
    }
    // Set last, so that a failed read of a reference leaves `value` as VT_EMPTY.
    value->vt = (VARTYPE)type;
    return S_OK;
}

HRESULT CallReader::NestedVariant(VARIANT* value, int depth)
{
    VariantInit(value);
    uint32_t type = 0;
    HRESULT hr = U32(&type);
    if (FAILED(hr)) return hr;
    return TypedVariant(type, value, depth);
}

HRESULT CallReader::TypedVariant(uint32_t type, VARIANT* value, int depth)
{
    HRESULT hr;
    // The word is 32 bits but a VARTYPE has 16, so higher bits are refused before the cast drops
    // them. A reference can reach this check only from a nested VARIANT, where it is not allowed.
    if (type > 0xFFFF || (type & VT_BYREF)) return RPC_E_INVALID_DATA;
    VARTYPE vt = (VARTYPE)type;
    value->vt = vt;
    hr = Value(vt, ValueStorage(value), depth);
    if (FAILED(hr)) {
        VariantInit(value);
        return hr;
    }
    // A DECIMAL's first word is the VARIANT's type.
    value->vt = vt;
    return S_OK;
}

HRESULT CallReader::Value(VARTYPE vt, void* storage, int depth)
{
    if (vt & VT_ARRAY) return Array(vt & ~VT_ARRAY, static_cast<SAFEARRAY**>(storage), depth);
    uint32_t small = 0;
    HRESULT hr;
    switch (vt) {
    case VT_EMPTY: case VT_NULL: return S_OK;
    case VT_I1: case VT_UI1:
        if (FAILED(hr = U32(&small))) return hr;
        // A word too large for its type is an error and is not cut down: 0x1FF would otherwise
        // pass as 0xFF.
        if (small > 0xFF) return RPC_E_INVALID_DATA;
        *static_cast<uint8_t*>(storage) = (uint8_t)small;
        return S_OK;
    case VT_I2: case VT_UI2: case VT_BOOL:
        if (FAILED(hr = U32(&small))) return hr;
        if (small > 0xFFFF) return RPC_E_INVALID_DATA;
        *static_cast<uint16_t*>(storage) = (uint16_t)small;
        return S_OK;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4:
        return Bytes(storage, sizeof(uint32_t));
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
        return Bytes(storage, sizeof(uint64_t));
    case VT_DECIMAL: {
        auto* value = static_cast<DECIMAL*>(storage);
        uint32_t scaleAndSign = 0;
        if (FAILED(hr = U32(&scaleAndSign)) || FAILED(hr = U32(&value->Hi32)) || FAILED(hr = U64(&value->Lo64)))
            return hr;
        BYTE scale = (BYTE)scaleAndSign, sign = (BYTE)(scaleAndSign >> 8);
        // A scale goes up to 28 and a sign is 0 or DECIMAL_NEG (0x80). So 0x8002 is accepted as
        // scale 2, negative, while 0x001D is refused for its scale of 29.
        if (scaleAndSign > 0xFFFF || scale > 28 || (sign != 0 && sign != DECIMAL_NEG)) return RPC_E_INVALID_DATA;
        value->scale = scale;
        value->sign = sign;
        return S_OK;
    }
    case VT_BSTR: return Bstr(static_cast<BSTR*>(storage));
    case VT_UNKNOWN: return Interface(IID_IUnknown, static_cast<void**>(storage));
    case VT_DISPATCH: return Interface(IID_IDispatch, static_cast<void**>(storage));
    default: return RPC_E_INVALID_DATA;
    }
}

// Every size is checked against the bytes left before the array is made.
HRESULT CallReader::Array(VARTYPE element, SAFEARRAY** array, int depth)
{
    *array = nullptr;
    if (!IsArrayElement(element) || depth >= kMaxNesting) return RPC_E_INVALID_DATA;
    uint32_t present = 0, dims = 0;
    HRESULT hr = U32(&present);
    // A presence word of 0 stands for a null array: success, with *array left null.
    if (FAILED(hr) || !present) return hr;
    if (FAILED(hr = U32(&dims))) return hr;
    constexpr size_t kBoundBytes = 2 * sizeof(uint32_t);
    // Comes before the vector is sized, so a false dimension count cannot ask for more memory than
    // the message could fill. With 20 bytes left, at most 2 dimensions pass. The 0xFFFF limit is
    // the range of cDims.
    if (dims == 0 || dims > 0xFFFF || dims > Left() / kBoundBytes) return RPC_E_INVALID_DATA;
    std::vector<SAFEARRAYBOUND> bounds(dims);
    uint64_t count = 1;
    // As the array stores them: the last dimension first.
    for (uint32_t d = 0; d < dims; ++d) {
        // SafeArrayCreate wants the first dimension first, the reverse of the stored order. A 2 by
        // 3 array arrives as 3, then 2; 3 goes to bounds[1] and 2 to bounds[0].
        SAFEARRAYBOUND& bound = bounds[dims - 1 - d];
        uint32_t lower = 0;
        if (FAILED(hr = U32(&bound.cElements)) || FAILED(hr = U32(&lower))) return hr;
        bound.lLbound = (LONG)lower;
        count *= bound.cElements;
        if (count > Left()) count = (uint64_t)Left() + 1;  // already too many; keeps the product bounded
    }
    // Dividing the bytes left avoids a product that could overflow. With 40 bytes left, an array
    // of VT_I8 may have 5 elements and one of BSTRs 10.
    if (count > Left() / WireSize(element)) return RPC_E_INVALID_DATA;
    SAFEARRAY* made = SafeArrayCreate(element, dims, bounds.data());
    if (!made) return E_OUTOFMEMORY;
    auto* data = static_cast<uint8_t*>(made->pvData);
    if (size_t fixed = FixedSize(element)) {
        hr = Bytes(data, count * fixed);
    } else {
        for (uint64_t i = 0; i < count && SUCCEEDED(hr); ++i) {
            uint8_t* item = data + i * made->cbElements;
            hr = element == VT_VARIANT ? NestedVariant(reinterpret_cast<VARIANT*>(item), depth + 1)
                                       : Value(element, item, depth + 1);
        }
    }
    if (SUCCEEDED(hr) && element == VT_DECIMAL) {
        // Elements are their bytes; what a DECIMAL may hold is checked as for one value.
        for (uint64_t i = 0; i < count; ++i) {
            // The block copy has already put the elements in the array, so a bad one makes the
            // whole array fail and be destroyed below.
            const auto* value = reinterpret_cast<const DECIMAL*>(data + i * sizeof(DECIMAL));
            if (value->scale > 28 || (value->sign != 0 && value->sign != DECIMAL_NEG)) hr = RPC_E_INVALID_DATA;
        }
    }
    if (FAILED(hr)) {
        // Also releases the strings, interfaces and VARIANTs that were read before the failure.
        SafeArrayDestroy(made);
        return hr;
    }
    *array = made;
    return S_OK;
}

// Tells whether `value` can be stored through `reference`. Nothing is converted: a VT_BYREF|VT_I4
// takes a VT_I4 but not a VT_I2. ReplaceReferenced does not check this itself, so ask here first.
bool FitsReference(const VARIANT& reference, const VARIANT& value)
{
    VARTYPE base = reference.vt & ~VT_BYREF;
    return base == VT_VARIANT ? !(value.vt & VT_BYREF) : value.vt == base;
}

// Moves `value` into the caller's variable. What it owns changes hands without being copied, so
// `value` is reset with VariantInit, not VariantClear, which would free what the caller now holds.
void ReplaceReferenced(const VARIANT& reference, VARIANT* value)
{
    VARTYPE base = reference.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        VariantClear(reference.pvarVal);
        *reference.pvarVal = *value;
        VariantInit(value);
        return;
    }
    // The caller's old value, seen as a VARIANT of its own, is released as the new one goes in.
    VARIANT view;
    VariantInit(&view);
    view.vt = base;
    // An array reference points at a SAFEARRAY pointer, so the pointer's size counts and not that
    // of an element.
    size_t size = (base & VT_ARRAY) ? sizeof(SAFEARRAY*) : StoredSize(base);
    std::memcpy(ValueStorage(&view), reference.byref, size);
    // For a DECIMAL the copy above covers the whole VARIANT and overwrites the type, which
    // VariantClear needs.
    view.vt = base;
    VariantClear(&view);
    std::memcpy(reference.byref, ValueStorage(value), size);
    VariantInit(value);
}

}  // namespace tarn::com
