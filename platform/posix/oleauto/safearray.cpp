// SAFEARRAY: one allocation holds the element type, the descriptor and its bounds; the data is
// another, so that a copy or a resize never moves the descriptor the caller holds.
#include <cstdlib>
#include <cstring>
#include <new>

#include "com/com.h"
#include "oleauto/oleauto.h"

namespace {

// The element type sits just before the descriptor, where FADF_HAVEVARTYPE says it is.
constexpr size_t kPrefix = 16;

// Maps a type to the flag by which ClearElements picks the way to release its elements. A result
// of 0 marks plain data that has nothing to release.
USHORT FeaturesOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
    }
}

// These 4 bytes lie inside the prefix that Describe reserves, so the reference is valid just for
// an array with FADF_HAVEVARTYPE. SafeArrayGetVartype tests that flag first.
VARTYPE& StoredType(SAFEARRAY* array) { return *reinterpret_cast<VARTYPE*>(reinterpret_cast<char*>(array) - 4); }

// The element count, or false when it does not fit in memory with the element size.
bool Count(const SAFEARRAY* array, size_t* count)
{
    // The product starts at 1, so bounds of 3 and 4 elements give 12. A bound of 0 elements makes
    // the total 0 and must skip the division, whose divisor it would be.
    size_t total = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        size_t elements = array->rgsabound[d].cElements;
        if (elements && total > SIZE_MAX / elements) return false;
        total *= elements;
    }
    // The byte size is checked too, so that AllocateData can multiply the count by cbElements
    // without wrapping.
    if (array->cbElements && total > SIZE_MAX / array->cbElements) return false;
    *count = total;
    return true;
}

SAFEARRAY* Describe(VARTYPE vt, UINT dims)
{
    // cDims is stored as a USHORT, hence the limit of 0xFFFF. An element size of 0 means that an
    // array cannot hold this type.
    if (dims == 0 || dims > 0xFFFF || !tarn::oleauto::ArrayElementSize(vt)) return nullptr;
    // SAFEARRAY already has room for one bound, so 3 dimensions add 2 more.
    size_t bytes = kPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(calloc(1, bytes));
    if (!block) return nullptr;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    array->cDims = (USHORT)dims;
    array->fFeatures = FADF_HAVEVARTYPE | FeaturesOf(vt);
    array->cbElements = tarn::oleauto::ArrayElementSize(vt);
    StoredType(array) = vt;
    return array;
}

// Steps back over the prefix to the address that calloc returned, the one address free accepts.
// The data block has to be freed separately.
void FreeDescriptor(SAFEARRAY* array) { free(reinterpret_cast<char*>(array) - kPrefix); }

// Releases what the elements own and leaves the data block in place. Null strings and objects are
// harmless here, so a partly filled copy can be cleared as well.
void ClearElements(SAFEARRAY* array, size_t count)
{
    if (!array->pvData) return;
    if (array->fFeatures & FADF_BSTR) {
        auto* texts = static_cast<BSTR*>(array->pvData);
        for (size_t i = 0; i < count; ++i) SysFreeString(texts[i]);
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* objects = static_cast<IUnknown**>(array->pvData);
        for (size_t i = 0; i < count; ++i)
            if (objects[i]) objects[i]->Release();
    } else if (array->fFeatures & FADF_VARIANT) {
        auto* values = static_cast<VARIANT*>(array->pvData);
        for (size_t i = 0; i < count; ++i) VariantClear(&values[i]);
    }
}

HRESULT AllocateData(SAFEARRAY* array)
{
    size_t count = 0;
    if (!Count(array, &count)) return E_OUTOFMEMORY;
    size_t bytes = count * array->cbElements;
    // An empty array still gets 1 byte, so a null pvData means that the allocation failed. Zeroed
    // slots read as null pointers or VT_EMPTY, which lets cleanup run over elements that were
    // never filled.
    array->pvData = calloc(bytes ? bytes : 1, 1);
    return array->pvData ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

namespace tarn::oleauto {

ULONG ArrayElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

}  // namespace tarn::oleauto

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds)
{
    if (!bounds) return nullptr;
    SAFEARRAY* array = Describe(vt, dims);
    if (!array) return nullptr;
    // Bounds are stored last dimension first. With bounds of 3 and 4 elements, rgsabound[0] gets 4
    // and rgsabound[1] gets 3; the bound getters undo this by reading index cDims - dim.
    for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
    if (FAILED(AllocateData(array))) {
        FreeDescriptor(array);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array) return S_OK;
    // A locked array is left whole, since someone may still hold the pointer from
    // SafeArrayAccessData.
    if (array->cLocks) return DISP_E_ARRAYISLOCKED;
    size_t count = 0;
    if (Count(array, &count)) ClearElements(array, count);
    free(array->pvData);
    FreeDescriptor(array);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy)
{
    if (!source || !copy) return E_INVALIDARG;
    *copy = nullptr;
    VARTYPE vt = VT_EMPTY;
    HRESULT hr = SafeArrayGetVartype(source, &vt);
    if (FAILED(hr)) return hr;
    // The copy gets a fresh descriptor with no locks and flags made from the type alone, so the
    // source's lock count and other flags do not carry over.
    SAFEARRAY* made = Describe(vt, source->cDims);
    if (!made) return E_OUTOFMEMORY;
    std::memcpy(made->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
    size_t count = 0;
    // No element has been filled yet, so the descriptor is all there is to free.
    if (FAILED(hr = AllocateData(made)) || !Count(made, &count)) {
        FreeDescriptor(made);
        return E_OUTOFMEMORY;
    }
    if (vt == VT_BSTR) {
        auto* from = static_cast<BSTR*>(source->pvData);
        auto* to = static_cast<BSTR*>(made->pvData);
        for (size_t i = 0; i < count; ++i) {
            if (!from[i]) continue;
            // Copying by byte length keeps embedded nulls and an odd final byte, which a copy up
            // to the terminator would lose.
            to[i] = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from[i]), SysStringByteLen(from[i]));
            if (!to[i]) hr = E_OUTOFMEMORY;
        }
    } else if (vt == VT_VARIANT) {
        auto* from = static_cast<VARIANT*>(source->pvData);
        auto* to = static_cast<VARIANT*>(made->pvData);
        // Each target slot is a zeroed VT_EMPTY, as VariantCopy clears its target first. An
        // element that is itself an array comes back into SafeArrayCopy.
        for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = VariantCopy(&to[i], &from[i]);
    } else {
        std::memcpy(made->pvData, source->pvData, count * made->cbElements);
        // The bytes copied above duplicated the pointers without owning them; each object needs
        // its own reference before the copy can be destroyed.
        if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            auto* objects = static_cast<IUnknown**>(made->pvData);
            for (size_t i = 0; i < count; ++i)
                if (objects[i]) objects[i]->AddRef();
        }
    }
    if (FAILED(hr)) {
        SafeArrayDestroy(made);
        return hr;
    }
    *copy = made;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    // Dimensions count from 1, and dimension 1 is the first one given to SafeArrayCreate.
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    *bound = array->rgsabound[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (!array || !bound) return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
    // The sum is done in 64 bits because cElements is unsigned. A lower bound of 1 with 3 elements
    // gives 3; an empty dimension gives one less than its lower bound.
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
    *bound = (LONG)((int64_t)b.lLbound + (int64_t)b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt) return E_INVALIDARG;
    // The stored type is exact, so it comes before the flags. Without it, plain data such as
    // integers cannot be told apart and the call fails.
    if (array->fFeatures & FADF_HAVEVARTYPE) {
        *vt = StoredType(array);
    } else if (array->fFeatures & FADF_BSTR) {
        *vt = VT_BSTR;
    } else if (array->fFeatures & FADF_UNKNOWN) {
        *vt = VT_UNKNOWN;
    } else if (array->fFeatures & FADF_DISPATCH) {
        *vt = VT_DISPATCH;
    } else if (array->fFeatures & FADF_VARIANT) {
        *vt = VT_VARIANT;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    // Success leaves a lock that SafeArrayUnaccessData must drop, or SafeArrayDestroy keeps
    // refusing the array.
    if (!array || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    *data = SUCCEEDED(hr) ? array->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }
