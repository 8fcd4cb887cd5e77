/*
 * Turns a registered interface's type library into a slot-by-slot layout, refusing the whole
 * interface as soon as one part of it does not fit. ReadInterfaceLayout goes from the registry to
 * the library, picks the interface's vtable view and hands it to Collect, which recurses to the
 * root of the base chain and fills slots on the way back. One layout and one `seen` bitmap are
 * shared by all levels, so a base and a derived interface cannot both claim a slot. The final
 * count and gap checks rely on Collect having finished. IsCarriedLayout tests a ready-made layout
 * against the same slot, parameter and type limits.
 */
#include "com/remote/typelib_layout.h"

#include <strings.h>

#include <string>

#include "base/guid_text.h"
#include "registry/runs.h"
#include "typelib/described.h"
#include "typelib/owners.h"
#include "typelib/regkey.h"
#include "typelib/text.h"
#include "typelib/typelib.h"

namespace tarn::com {
namespace {

using tarn::typelib::CopyTypeAttr;
using tarn::typelib::Ref;

constexpr const char* kAutomationMarshaler = "{00020424-0000-0000-C000-000000000046}";
// A base chain longer than this is bad data, not a real interface.
constexpr int kMaxDepth = 16;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "major.minor" in hexadecimal, as registration writes it.
bool ParseVersion(const std::string& text, WORD* major, WORD* minor)
{
    // Splits at the first dot; a second one lands in the minor part and fails there as a non-hex
    // digit. "1.1a" gives major 1 and minor 26.
    size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    auto part = [](const std::string& digits, WORD* value) {
        // Four hex digits are at most 0xFFFF, so the cast to WORD below cannot lose bits.
        if (digits.empty() || digits.size() > 4) return false;
        unsigned result = 0;
        for (char c : digits) {
            int digit = HexDigit(c);
            if (digit < 0) return false;
            result = result * 16 + (unsigned)digit;
        }
        *value = (WORD)result;
        return true;
    };
    return part(text.substr(0, dot), major) && part(text.substr(dot + 1), minor);
}

bool IsCarried(VARTYPE vt)
{
    switch (vt) {
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_BOOL: case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
        return true;
    default:
        return false;
    }
}

bool CarriedParamOf(const ELEMDESC& element, CarriedParam* param)
{
    // Without PARAMFLAG_FOUT a parameter counts as [in], even if it carries no direction flag.
    USHORT flags = element.paramdesc.wParamFlags;
    param->out = flags & PARAMFLAG_FOUT;
    if (!param->out) {
        param->vt = element.tdesc.vt;
        return IsCarried(param->vt);
    }
    // What an [in, out] value would need on the way back is not worth its rules here.
    if (flags & PARAMFLAG_FIN) return false;
    // An [out] parameter is described as a pointer, and the layout keeps what it points to: BSTR*
    // arrives as VT_PTR to VT_BSTR and becomes vt = VT_BSTR with out = true.
    if (element.tdesc.vt != VT_PTR || !element.tdesc.lptdesc) return false;
    param->vt = element.tdesc.lptdesc->vt;
    return IsCarried(param->vt);
}

// Owns one FUNCDESC and gives it back to the ITypeInfo it came from. `info_` is not AddRef'd, so
// the type information must outlive this object.
class FuncDesc {
public:
    FuncDesc(ITypeInfo* info, UINT index) : info_(info) { hr_ = info->GetFuncDesc(index, &desc_); }
    FuncDesc(const FuncDesc&) = delete;
    FuncDesc& operator=(const FuncDesc&) = delete;
    ~FuncDesc()
    {
        if (desc_) info_->ReleaseFuncDesc(desc_);
    }
    // A success code with no descriptor becomes E_FAIL, so checking Result() first is enough to
    // make operator-> usable.
    HRESULT Result() const { return FAILED(hr_) ? hr_ : desc_ ? S_OK : E_FAIL; }
    const FUNCDESC* operator->() const { return desc_; }

private:
    ITypeInfo* info_;
    FUNCDESC* desc_ = nullptr;
    HRESULT hr_;
};

// Takes two steps, index to reference handle and handle to type information. Index 0 is the base
// interface; InterfaceView passes -1 to get the other half of a dual interface.
HRESULT Reference(ITypeInfo* info, UINT index, ITypeInfo** found)
{
    HREFTYPE reference = 0;
    HRESULT hr = info->GetRefTypeOfImplType(index, &reference);
    if (FAILED(hr)) return hr;
    return info->GetRefTypeInfo(reference, found);
}

// Fills the slots that `info` and its bases declare; the chain ends at IDispatch or IUnknown.
HRESULT Collect(ITypeInfo* info, unsigned pointerSize, int depth, InterfaceLayout* layout, std::vector<bool>* seen)
{
    // Also ends a chain that loops back on itself, which would otherwise recurse without limit.
    if (depth > kMaxDepth) return E_NOINTERFACE;
    TYPEATTR attr;
    if (FAILED(CopyTypeAttr(info, &attr)) || attr.typekind != TKIND_INTERFACE || attr.cImplTypes != 1)
        return E_NOINTERFACE;
    Ref<ITypeInfo> base;
    TYPEATTR baseAttr;
    if (FAILED(Reference(info, 0, base.Out())) || !base.Get() || FAILED(CopyTypeAttr(base.Get(), &baseAttr)))
        return E_NOINTERFACE;
    // IUnknown has 3 slots and IDispatch adds 4, hence 7 here and 3 below. The root sets firstSlot
    // before any level places its functions, because the recursion comes ahead of the loop.
    if (baseAttr.guid == IID_IDispatch) {
        layout->dispatch = true;
        layout->firstSlot = 7;
    } else if (baseAttr.guid == IID_IUnknown) {
        layout->dispatch = false;
        layout->firstSlot = 3;
    } else if (FAILED(Collect(base.Get(), pointerSize, depth + 1, layout, seen))) {
        return E_NOINTERFACE;
    }
    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FuncDesc desc(info, i);
        if (FAILED(desc.Result())) return E_NOINTERFACE;
        if ((desc->funckind != FUNC_PUREVIRTUAL && desc->funckind != FUNC_VIRTUAL) || desc->callconv != CC_STDCALL ||
            desc->elemdescFunc.tdesc.vt != VT_HRESULT || desc->oVft < 0 || desc->oVft % pointerSize != 0 ||
            desc->cParams < 0 || (size_t)desc->cParams > kMaxCarriedParams || (desc->cParams && !desc->lprgelemdescParam))
            return E_NOINTERFACE;
        // oVft is a byte offset: 56 with 8-byte pointers and 28 with 4-byte pointers both mean
        // slot 7.
        uint32_t slot = (uint32_t)desc->oVft / pointerSize;
        // Rejects a slot that belongs to the root interface, lies past the declared table or was
        // already filled.
        if (slot < layout->firstSlot || slot >= seen->size() || (*seen)[slot]) return E_NOINTERFACE;
        CarriedMethod method;
        for (SHORT p = 0; p < desc->cParams; ++p) {
            CarriedParam param;
            if (!CarriedParamOf(desc->lprgelemdescParam[p], &param)) return E_NOINTERFACE;
            method.params.push_back(param);
        }
        (*seen)[slot] = true;
        // Functions need not come in slot order, so the vector grows to reach this slot. Skipped
        // entries stay empty methods until filled, and ReadInterfaceLayout rejects those that
        // never are.
        if (layout->methods.size() < slot - layout->firstSlot + 1) layout->methods.resize(slot - layout->firstSlot + 1);
        layout->methods[slot - layout->firstSlot] = std::move(method);
    }
    return S_OK;
}

// The interface view of the type information that the library gives for `iid`.
HRESULT InterfaceView(ITypeLib* library, REFIID iid, ITypeInfo** view)
{
    Ref<ITypeInfo> info;
    TYPEATTR attr;
    if (FAILED(library->GetTypeInfoOfGuid(iid, info.Out())) || !info.Get() || FAILED(CopyTypeAttr(info.Get(), &attr)))
        return E_NOINTERFACE;
    // For a dual interface the library may return the dispatch view, whose functions are not laid
    // out as vtable slots; reference -1 leads to the matching interface view.
    if (attr.typekind == TKIND_DISPATCH && (attr.wTypeFlags & TYPEFLAG_FDUAL)) {
        Ref<ITypeInfo> table;
        if (FAILED(Reference(info.Get(), (UINT)-1, table.Out())) || !table.Get()) return E_NOINTERFACE;
        info = std::move(table);
    }
    *view = info.Detach();
    return S_OK;
}

}  // namespace

bool IsCarriedLayout(const InterfaceLayout& layout)
{
    // firstSlot is confirmed as 3 or 7 before it is subtracted, so the subtraction cannot wrap.
    // With IDispatch, 64 - 7 leaves room for 57 methods.
    if (layout.firstSlot != (layout.dispatch ? 7u : 3u) || layout.methods.size() > kMaxCarriedSlots - layout.firstSlot)
        return false;
    for (const CarriedMethod& method : layout.methods) {
        if (method.params.size() > kMaxCarriedParams) return false;
        for (const CarriedParam& param : method.params)
            if (!IsCarried(param.vt)) return false;
    }
    return true;
}

HRESULT ReadInterfaceLayout(REFIID iid, InterfaceLayout* layout)
{
    using tarn::typelib::ReadClassesValue;
    // The dozen registry reads up to the library's file as one read of the store, not one each.
    tarn::registry::ScopedSnapshot together;
    std::string key = "Interface\\" + GuidText(iid), marshaler, libidText, version;
    if (ReadClassesValue(key + "\\ProxyStubClsid32", nullptr, marshaler) != ERROR_SUCCESS ||
        strcasecmp(marshaler.c_str(), kAutomationMarshaler) != 0)
        return E_NOINTERFACE;
    GUID libid;
    WORD major = 0, minor = 0;
    if (ReadClassesValue(key + "\\TypeLib", nullptr, libidText) != ERROR_SUCCESS || !ParseGuidText(libidText, &libid) ||
        ReadClassesValue(key + "\\TypeLib", "Version", version) != ERROR_SUCCESS ||
        !ParseVersion(version, &major, &minor))
        return E_NOINTERFACE;
    Ref<ITypeLib> library;
    if (FAILED(LoadRegTypeLib(libid, major, minor, 0, library.Out())) || !library.Get()) return E_NOINTERFACE;
    TLIBATTR* libAttr = nullptr;
    if (FAILED(library->GetLibAttr(&libAttr)) || !libAttr) return E_NOINTERFACE;
    // Copied out first, since the attributes are gone once ReleaseTLibAttr returns.
    SYSKIND syskind = libAttr->syskind;
    library->ReleaseTLibAttr(libAttr);
    // Slots are byte offsets for the library's own pointer size.
    unsigned pointerSize = syskind == SYS_WIN32 ? 4 : syskind == SYS_WIN64 ? 8 : 0;
    // Any other system kind leaves the size at 0, which the divisions below could not take.
    if (!pointerSize) return E_NOINTERFACE;

    Ref<ITypeInfo> view;
    TYPEATTR attr;
    if (FAILED(InterfaceView(library.Get(), iid, view.Out())) || FAILED(CopyTypeAttr(view.Get(), &attr)) ||
        attr.typekind != TKIND_INTERFACE || attr.guid != iid)
        return E_NOINTERFACE;
    // The table size counts inherited slots too: 72 bytes with 8-byte pointers are 9 slots, so an
    // IDispatch-based interface has methods in slots 7 and 8.
    uint32_t slots = attr.cbSizeVft / pointerSize;
    if (attr.cbSizeVft % pointerSize != 0 || slots > kMaxCarriedSlots) return E_NOINTERFACE;
    // Built in a local, so the caller's layout is untouched when a later check fails.
    InterfaceLayout made;
    std::vector<bool> seen(slots, false);
    if (FAILED(Collect(view.Get(), pointerSize, 0, &made, &seen))) return E_NOINTERFACE;
    // Every slot past the standard ones must be described, or a call could reach an unknown one.
    if (made.SlotCount() != slots) return E_NOINTERFACE;
    // The count alone misses holes: methods in slots 7 and 9 give a SlotCount of 10 although slot
    // 8 was never described.
    for (uint32_t slot = made.firstSlot; slot < slots; ++slot)
        if (!seen[slot]) return E_NOINTERFACE;
    *layout = std::move(made);
    return S_OK;
}

}  // namespace tarn::com
