/*
 * Keeps ownership of VARIANT values straight and converts between their types. Clearing and
 * copying first check the type, then release or duplicate the string, object or array that the
 * value owns; a reference owns nothing. A type change copies the source with references resolved,
 * converts that copy into a separate result, and replaces the target once this has succeeded.
 * Integers, booleans and text are converted through one signed 64-bit number. VariantClear and
 * VariantCopy read the old type of their target, so it must have been initialised before.
 */
#include <cstdio>
#include <limits>
#include <string>

#include "oleauto/oleauto.h"

namespace {

// VT_DECIMAL and VT_VARIANT are left out on purpose of the callers: VariantChangeType uses this
// list for target types and refuses both, while IsArrayElement adds them back.
bool IsScalar(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool IsArrayElement(VARTYPE type)
{
    return (IsScalar(type) && type != VT_EMPTY && type != VT_NULL) || type == VT_DECIMAL || type == VT_VARIANT;
}

// Types that VariantClear and VariantCopy know; references own nothing.
bool IsKnown(VARTYPE type)
{
    // The array bit is tested first, so a reference to an array is judged by its element type,
    // with both flags removed.
    if (type & VT_ARRAY) return IsArrayElement(type & ~(VT_ARRAY | VT_BYREF));
    if (type & VT_BYREF) {
        VARTYPE base = type & ~VT_BYREF;
        return IsArrayElement(base);
    }
    // A plain VT_VARIANT is not known: a variant inside another is reached by reference or as an
    // array element.
    return IsScalar(type) || type == VT_DECIMAL;
}

bool IsInteger(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// The integer value as a wide signed number; unsigned 64-bit beyond that range is refused.
bool ReadInteger(const VARIANT& v, long long* value)
{
    switch (v.vt) {
    // The cast fixes the sign where CHAR may be unsigned, so the byte 0xFF reads as -1 and not
    // 255.
    case VT_I1: *value = (int8_t)v.cVal; return true;
    case VT_I2: *value = v.iVal; return true;
    case VT_I4: *value = v.lVal; return true;
    case VT_I8: *value = v.llVal; return true;
    case VT_INT: *value = v.intVal; return true;
    case VT_UI1: *value = v.bVal; return true;
    case VT_UI2: *value = v.uiVal; return true;
    case VT_UI4: *value = v.ulVal; return true;
    case VT_UINT: *value = v.uintVal; return true;
    case VT_UI8:
        if (v.ullVal > (ULONGLONG)std::numeric_limits<long long>::max()) return false;
        *value = (long long)v.ullVal;
        return true;
    // VARIANT_TRUE is -1, so a true value becomes -1 as an integer and as plain text.
    case VT_BOOL: *value = v.boolVal; return true;
    case VT_EMPTY: *value = 0; return true;
    default: return false;
    }
}

template <typename T>
bool Fits(long long value)
{
    // The upper limit is compared unsigned, because the maximum of a wide unsigned type may not
    // fit in long long. Negative values skip that test, where they would turn into huge numbers.
    // Fits<BYTE>(-1) fails at the lower limit, Fits<BYTE>(300) at the upper.
    return value >= (long long)std::numeric_limits<T>::min() &&
           (value < 0 || (unsigned long long)value <= (unsigned long long)std::numeric_limits<T>::max());
}

HRESULT WriteInteger(VARIANT* out, VARTYPE type, long long value)
{
    bool fits = false;
    switch (type) {
    case VT_I1: if ((fits = Fits<int8_t>(value))) out->cVal = (CHAR)value; break;
    case VT_I2: if ((fits = Fits<SHORT>(value))) out->iVal = (SHORT)value; break;
    case VT_I4: if ((fits = Fits<LONG>(value))) out->lVal = (LONG)value; break;
    case VT_INT: if ((fits = Fits<INT>(value))) out->intVal = (INT)value; break;
    case VT_I8: fits = true; out->llVal = value; break;
    case VT_UI1: if ((fits = Fits<BYTE>(value))) out->bVal = (BYTE)value; break;
    case VT_UI2: if ((fits = Fits<USHORT>(value))) out->uiVal = (USHORT)value; break;
    case VT_UI4: if ((fits = Fits<ULONG>(value))) out->ulVal = (ULONG)value; break;
    case VT_UINT: if ((fits = Fits<UINT>(value))) out->uintVal = (UINT)value; break;
    case VT_UI8: if ((fits = value >= 0)) out->ullVal = (ULONGLONG)value; break;
    default: return DISP_E_TYPEMISMATCH;
    }
    // A value out of range leaves the output as it was, since each case stores after its test and
    // the type is set last.
    if (!fits) return DISP_E_OVERFLOW;
    out->vt = type;
    return S_OK;
}

bool SameText(const std::u16string& text, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i) {
        // The text ended before the word did; the final size test catches the opposite case.
        // "TRUE" matches "true", but "true " with a blank does not.
        if (i >= text.size()) return false;
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = c - u'A' + u'a';
        char w = word[i] >= 'A' && word[i] <= 'Z' ? word[i] - 'A' + 'a' : word[i];
        if (c != (char16_t)w) return false;
    }
    return i == text.size();
}

// Decimal text with optional blanks around it and an optional sign.
HRESULT ParseInteger(BSTR text, long long* value)
{
    // A null BSTR has length 0 and is read as empty text. The length comes from the string itself,
    // so an embedded null counts as a character and is refused as a non-digit.
    std::u16string s(text ? text : u"", SysStringLen(text));
    size_t i = 0, end = s.size();
    while (i < end && s[i] == u' ') ++i;
    while (end > i && s[end - 1] == u' ') --end;
    bool negative = i < end && s[i] == u'-';
    if (i < end && (s[i] == u'-' || s[i] == u'+')) ++i;
    // Empty text, blanks alone and a lone sign all end here, so none of them reads as 0.
    if (i == end) return DISP_E_TYPEMISMATCH;
    unsigned long long magnitude = 0;
    for (; i < end; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return DISP_E_TYPEMISMATCH;
        // Tests before multiplying, with room for the largest digit: 1844674407370955160 passes,
        // since ten times that plus 9 still fits in 64 unsigned bits.
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - 9) / 10) return DISP_E_OVERFLOW;
        magnitude = magnitude * 10 + (s[i] - u'0');
    }
    // The negative range reaches one further: -9223372036854775808 is accepted and
    // 9223372036854775808 overflows. The negation below is done unsigned because that lowest value
    // has no positive signed counterpart.
    if (magnitude > (unsigned long long)std::numeric_limits<long long>::max() + (negative ? 1 : 0))
        return DISP_E_OVERFLOW;
    *value = negative ? (long long)(0 - magnitude) : (long long)magnitude;
    return S_OK;
}

HRESULT WriteText(VARIANT* out, const std::string& text)
{
    // Widens byte by byte, which is right for ASCII; the callers pass digits, a minus sign,
    // "True", "False" or nothing.
    std::u16string wide(text.begin(), text.end());
    out->bstrVal = SysAllocStringLen(wide.data(), (UINT)wide.size());
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT ToText(const VARIANT& source, USHORT flags, VARIANT* out)
{
    if (source.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL))
        return WriteText(out, source.boolVal ? "True" : "False");
    // Handled before ReadInteger, which refuses unsigned values above 9223372036854775807.
    if (source.vt == VT_UI8) return WriteText(out, std::to_string(source.ullVal));
    long long value;
    if (!ReadInteger(source, &value)) return DISP_E_TYPEMISMATCH;
    // ReadInteger gives 0 for VT_EMPTY, but as text it is an empty string, not "0".
    if (source.vt == VT_EMPTY) return WriteText(out, "");
    return WriteText(out, std::to_string(value));
}

HRESULT ToInterface(const VARIANT& source, VARTYPE type, VARIANT* out)
{
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    out->punkVal = nullptr;
    // A null pointer converts to a null pointer of the new type without a query. Otherwise the
    // reference that QueryInterface adds passes to the output.
    if (source.punkVal) {
        void* converted = nullptr;
        HRESULT hr = source.punkVal->QueryInterface(type == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &converted);
        if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
        if (type == VT_UNKNOWN) {
            out->punkVal = static_cast<IUnknown*>(converted);
        } else {
            out->pdispVal = static_cast<IDispatch*>(converted);
        }
    }
    out->vt = type;
    return S_OK;
}

HRESULT Convert(const VARIANT& source, USHORT flags, VARTYPE type, VARIANT* out)
{
    // Comes first so that equal types need no conversion rule: VT_NULL copies to VT_NULL, and a
    // large VT_UI8 keeps its full range.
    if (source.vt == type) return VariantCopy(out, &source);
    if (source.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (type == VT_UNKNOWN || type == VT_DISPATCH) return ToInterface(source, type, out);
    if (type == VT_BSTR) return ToText(source, flags, out);
    long long value = 0;
    if (source.vt == VT_BSTR) {
        std::u16string text(source.bstrVal ? source.bstrVal : u"", SysStringLen(source.bstrVal));
        if (type == VT_BOOL && (SameText(text, "true") || SameText(text, "false"))) {
            // Text that is neither word is parsed as a number, so "5" becomes true and "0" false,
            // while "yes" is a type mismatch.
            value = SameText(text, "true") ? -1 : 0;
        } else {
            HRESULT hr = ParseInteger(source.bstrVal, &value);
            if (FAILED(hr)) return hr;
        }
    } else if (!ReadInteger(source, &value)) {
        return DISP_E_TYPEMISMATCH;
    }
    if (type == VT_BOOL) {
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        out->vt = VT_BOOL;
        return S_OK;
    }
    if (!IsInteger(type)) return DISP_E_TYPEMISMATCH;
    return WriteInteger(out, type, value);
}

// Reads the value a reference points at into a plain variant, without copying it.
HRESULT Dereference(const VARIANT& source, VARIANT* out)
{
    VARTYPE base = source.vt & ~VT_BYREF;
    if (!source.byref) return E_INVALIDARG;
    // The output borrows the strings, objects and arrays it points at. It must be copied from and
    // then dropped, never cleared, or the referenced value would lose what it owns.
    VariantInit(out);
    out->vt = base;
    switch (base) {
    case VT_I1: out->cVal = *source.pcVal; break;
    case VT_I2: out->iVal = *source.piVal; break;
    case VT_I4: out->lVal = *source.plVal; break;
    case VT_I8: out->llVal = *source.pllVal; break;
    case VT_INT: out->intVal = *source.pintVal; break;
    case VT_UI1: out->bVal = *source.pbVal; break;
    case VT_UI2: out->uiVal = *source.puiVal; break;
    case VT_UI4: out->ulVal = *source.pulVal; break;
    case VT_UI8: out->ullVal = *source.pullVal; break;
    case VT_UINT: out->uintVal = *source.puintVal; break;
    case VT_R4: out->fltVal = *source.pfltVal; break;
    case VT_R8: out->dblVal = *source.pdblVal; break;
    case VT_CY: out->cyVal = *source.pcyVal; break;
    case VT_DATE: out->date = *source.pdate; break;
    case VT_BOOL: out->boolVal = *source.pboolVal; break;
    case VT_ERROR: out->scode = *source.pscode; break;
    case VT_BSTR: out->bstrVal = *source.pbstrVal; break;
    case VT_UNKNOWN: out->punkVal = *source.ppunkVal; break;
    case VT_DISPATCH: out->pdispVal = *source.ppdispVal; break;
    case VT_VARIANT:
        // One level of reference is followed; the inner variant brings its own type, which
        // replaces the one set above.
        if (source.pvarVal->vt & VT_BYREF) return E_INVALIDARG;
        *out = *source.pvarVal;
        break;
    case VT_DECIMAL:
        out->decVal = *source.pdecVal;
        // A DECIMAL overlays the whole variant, the type field included, so the type is set again
        // after the assignment.
        out->vt = VT_DECIMAL;
        break;
    default:
        if (!(base & VT_ARRAY)) return DISP_E_BADVARTYPE;
        out->parray = *source.pparray;
        break;
    }
    return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* variant)
{
    // Overwrites without releasing, so it suits raw storage or a variant whose contents have
    // already been released.
    if (variant) *variant = VARIANT{};
}

HRESULT VariantClear(VARIANTARG* variant)
{
    if (!variant) return E_INVALIDARG;
    if (!IsKnown(variant->vt)) return DISP_E_BADVARTYPE;
    // An array is destroyed before anything else changes: if it is locked, the error returns and
    // the variant still holds it.
    if ((variant->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
        HRESULT hr = SafeArrayDestroy(variant->parray);
        if (FAILED(hr)) return hr;
    }
    // The switch compares the whole type, so a reference such as VT_BYREF with VT_BSTR matches no
    // case and its string stays with its owner.
    switch (variant->vt) {
    case VT_BSTR: SysFreeString(variant->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (variant->punkVal) variant->punkVal->Release();
        break;
    default: break;
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source)
{
    if (!target || !source) return E_INVALIDARG;
    // Clearing the target would otherwise release the very value about to be copied.
    if (target == source) return S_OK;
    if (!IsKnown(source->vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(target);
    if (FAILED(hr)) return hr;
    // Starts as a bitwise copy whose owned pointers still belong to the source; each is replaced
    // or gets a reference below. If that fails, the copy is simply dropped and the target stays
    // VT_EMPTY.
    VARIANT copy = *source;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal), SysStringByteLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
        copy.punkVal->AddRef();
    } else if ((copy.vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY && copy.parray) {
        HRESULT copied = SafeArrayCopy(source->parray, &copy.parray);
        if (FAILED(copied)) return copied;
    }
    *target = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source)
{
    if (!target || !source) return E_INVALIDARG;
    if (!(source->vt & VT_BYREF)) return VariantCopy(target, source);
    VARIANT value;
    HRESULT hr = Dereference(*source, &value);
    if (FAILED(hr)) return hr;
    if (target == source) VariantInit(target);
    return VariantCopy(target, &value);
}

HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE type)
{
    if (!target || !source) return E_INVALIDARG;
    if (!IsKnown(source->vt) || (type != VT_EMPTY && !IsScalar(type))) return DISP_E_BADVARTYPE;
    VARIANT value;
    VariantInit(&value);
    // Working on an own copy leaves the source intact and lets target and source be the same
    // variant.
    HRESULT hr = VariantCopyInd(&value, source);
    if (FAILED(hr)) return hr;
    VARIANT result;
    VariantInit(&result);
    hr = type == VT_EMPTY ? S_OK : Convert(value, flags, type, &result);
    VariantClear(&value);
    if (FAILED(hr)) return hr;
    // The old value goes after the conversion has succeeded, so a failed one leaves the target
    // unchanged. A locked array in the target can still stop the change, and then the result must
    // be released.
    hr = VariantClear(target);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *target = result;
    return S_OK;
}
