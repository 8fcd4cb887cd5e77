// ITypeInfo over one type of a loaded library. A dual interface is stored once and shown twice:
// as its dispatch view (the default) and, through GetRefTypeOfImplType(-1), as the interface.
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "base/ref_counted.h"
#include "typelib/objects.h"
#include "platform/owners.h"
#include "typelib/text.h"

namespace tarn::typelib {
namespace {

// The vtable entries of IDispatch: three from IUnknown and four of its own. With 8-byte pointers
// GetTypeAttr reports 7 * 8 = 56 bytes for a dispatch view.
constexpr WORD kDispatchSlots = 7;

bool IsDual(const TypeDescription& type) { return type.kind == TKIND_DISPATCH && (type.flags & TYPEFLAG_FDUAL); }

// Parameters that a caller through IDispatch does not pass: the return value comes back as the
// result, and the locale is an argument of IDispatch::Invoke itself.
bool HiddenInDispatch(const Param& param) { return param.flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID); }

// Everything a returned TYPEATTR, FUNCDESC or VARDESC points into, freed on its release.
struct DescBlock {
    // All members of a union start at the same address, so the pointer a caller gets, whichever
    // descriptor it is, equals &head. Keep files the block under that address and Drop finds it
    // again.
    union Head {
        TYPEATTR typeAttr;
        FUNCDESC func;
        VARDESC var;
    } head;
    // A deque, because Fill holds a reference to one element while its recursion appends more.
    // Growth of a vector would move the elements and break both that reference and the lptdesc
    // pointers already stored.
    std::deque<TYPEDESC> types;
    std::vector<std::unique_ptr<unsigned char[]>> arrays;
    std::vector<ELEMDESC> params;
    // Also a deque for stable addresses: each pparamdescex points at its element here while later
    // parameters add theirs.
    std::deque<PARAMDESCEX> defaults;
    VARIANT constant;

    DescBlock()
    {
        // Fields that the getters do not set therefore read as 0 or null, lpstrSchema among them.
        std::memset(&head, 0, sizeof head);
        // All zero is VT_EMPTY, so the destructor can clear the constant even when none was set.
        std::memset(&constant, 0, sizeof constant);
    }
    // The descriptors point into the block's own members, so a copy would refer to memory owned by
    // the first block.
    DescBlock(const DescBlock&) = delete;
    DescBlock& operator=(const DescBlock&) = delete;
    ~DescBlock()
    {
        for (PARAMDESCEX& d : defaults) VariantClear(&d.varDefaultValue);
        VariantClear(&constant);
    }

    // Turns a TypeShape back into a TYPEDESC tree whose inner nodes live in this block. It is the
    // reverse of ShapeOf in described.cpp.
    void Fill(TYPEDESC& out, const TypeShape& type)
    {
        out.vt = type.vt;
        // lptdesc, lpadesc and hreftype share one union. Clearing it first means a pointer or
        // array with no inner shape ends with a null pointer.
        out.lptdesc = nullptr;
        if ((type.vt == VT_PTR || type.vt == VT_SAFEARRAY) && !type.inner.empty()) {
            TYPEDESC& inner = types.emplace_back();
            Fill(inner, type.inner[0]);
            out.lptdesc = &inner;
        } else if (type.vt == VT_USERDEFINED) {
            out.hreftype = type.href;
        } else if (type.vt == VT_CARRAY && !type.inner.empty() && !type.bounds.empty()) {
            // ARRAYDESC already contains one bound, so only the others need extra room: two
            // dimensions take sizeof(ARRAYDESC) plus one SAFEARRAYBOUND. The check for empty
            // bounds above keeps the subtraction from wrapping.
            size_t bytes = sizeof(ARRAYDESC) + (type.bounds.size() - 1) * sizeof(SAFEARRAYBOUND);
            auto& raw = arrays.emplace_back(new unsigned char[bytes]());
            auto* array = new (raw.get()) ARRAYDESC{};
            array->cDims = (USHORT)type.bounds.size();
            for (size_t d = 0; d < type.bounds.size(); ++d) array->rgbounds[d] = type.bounds[d];
            Fill(array->tdescElem, type.inner[0]);
            out.lpadesc = array;
        }
    }
};

// One view of one type. The description is shared and read-only; what changes after construction
// is the set of descriptors handed out, which Keep and Drop maintain under a lock.
class TypeInfoObject final : public RefCounted<TypeInfoObject, ITypeInfo> {
public:
    // `index` must be below library->types.size(), since it is not checked here. The initializers
    // read library_ and type_, not the moved-from parameter, and so depend on the order in which
    // the members are declared. Asking for the interface view of a type that is not dual gives the
    // ordinary view.
    TypeInfoObject(ITypeLib* owner, std::shared_ptr<const Library> library, UINT index, bool interfaceView)
        : owner_(owner), library_(std::move(library)), type_(library_->types[index]), index_(index),
          interfaceView_(interfaceView && IsDual(type_))
    {
        // Keeps the ITypeLib alive as long as any of its type infos, so owner_ stays valid for
        // GetContainingTypeLib and for infos created from this one.
        owner_->AddRef();
    }
    ~TypeInfoObject() { owner_->Release(); }

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITypeInfo*>(this);
        return S_OK;
    }

    HRESULT GetTypeAttr(TYPEATTR** attributes) override
    {
        if (!attributes) return E_INVALIDARG;
        auto block = std::make_unique<DescBlock>();
        TYPEATTR& attr = block->head.typeAttr;
        attr.guid = type_.guid;
        attr.lcid = library_->lcid;
        attr.memidConstructor = MEMBERID_NIL;
        attr.memidDestructor = MEMBERID_NIL;
        attr.cbSizeInstance = type_.instanceSize;
        // The flags below are not adjusted to the view: the interface view of a dual type reports
        // TKIND_INTERFACE but still carries TYPEFLAG_FDUAL.
        attr.typekind = interfaceView_ ? TKIND_INTERFACE : type_.kind;
        attr.cFuncs = (WORD)type_.functions.size();
        attr.cVars = (WORD)type_.variables.size();
        attr.cImplTypes = (WORD)type_.implTypes.size();
        // A dispatch view offers just the IDispatch slots, whatever the stored vtable size; any
        // other type, and the interface view, reports the stored size.
        attr.cbSizeVft = DispatchView() ? (WORD)(kDispatchSlots * library_->PointerSize()) : type_.vtableSize;
        attr.cbAlignment = type_.alignment;
        attr.wTypeFlags = type_.flags;
        attr.wMajorVerNum = type_.major;
        attr.wMinorVerNum = type_.minor;
        if (type_.kind == TKIND_ALIAS) block->Fill(attr.tdescAlias, type_.alias);
        *attributes = &attr;
        Keep(std::move(block));
        return S_OK;
    }

    HRESULT GetTypeComp(ITypeComp** comp) override
    {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }

    // Describes a function as the current view shows it. In a dispatch view a lifted function
    // loses its retval and LCID parameters, and its result type is worked out from what was
    // hidden. For example, HRESULT get([in] long i, [out, retval] BSTR* s) is shown as BSTR
    // get(long i).
    HRESULT GetFuncDesc(UINT index, FUNCDESC** description) override
    {
        if (!description) return E_INVALIDARG;
        *description = nullptr;
        if (index >= type_.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
        const Function& f = type_.functions[index];
        bool lift = Lifted(f);
        auto block = std::make_unique<DescBlock>();
        FUNCDESC& desc = block->head.func;
        desc.memid = f.memid;
        desc.funckind = lift ? FUNC_DISPATCH : f.kind;
        desc.invkind = f.invoke;
        desc.callconv = f.callconv;
        desc.cParamsOpt = f.cParamsOpt;
        desc.oVft = f.oVft;
        desc.wFuncFlags = f.flags;

        const Param* retval = nullptr;
        block->params.reserve(f.params.size());
        for (const Param& p : f.params) {
            if (lift && HiddenInDispatch(p)) {
                if (p.flags & PARAMFLAG_FRETVAL) retval = &p;
                continue;
            }
            ELEMDESC& element = block->params.emplace_back();
            std::memset(&element, 0, sizeof element);
            block->Fill(element.tdesc, p.type);
            element.paramdesc.wParamFlags = p.flags;
            if (p.defaultValue) {
                PARAMDESCEX& value = block->defaults.emplace_back();
                std::memset(&value, 0, sizeof value);
                value.cBytes = sizeof(PARAMDESCEX);
                HRESULT hr = ConstantToVariant(*p.defaultValue, &value.varDefaultValue);
                // The early return destroys the block, which clears the defaults already made.
                if (FAILED(hr)) return hr;
                element.paramdesc.pparamdescex = &value;
            }
        }
        // Counts the parameters left after hiding, so it can be smaller than f.params.size(). The
        // array address is taken only now that no more elements will be added.
        desc.cParams = (SHORT)block->params.size();
        desc.lprgelemdescParam = block->params.empty() ? nullptr : block->params.data();
        if (!lift) {
            block->Fill(desc.elemdescFunc.tdesc, f.result);
        } else if (retval && retval->type.vt == VT_PTR && !retval->type.inner.empty()) {
            // A retval parameter is a pointer to where the value goes, so one level is removed:
            // VT_PTR to VT_BSTR becomes VT_BSTR.
            block->Fill(desc.elemdescFunc.tdesc, retval->type.inner[0]);
        } else if (f.result.vt == VT_HRESULT) {
            // Without a usable retval the HRESULT only reports failure, so the dispatch view shows
            // no result.
            desc.elemdescFunc.tdesc.vt = VT_VOID;
        } else {
            block->Fill(desc.elemdescFunc.tdesc, f.result);
        }
        *description = &desc;
        Keep(std::move(block));
        return S_OK;
    }

    HRESULT GetVarDesc(UINT index, VARDESC** description) override
    {
        if (!description) return E_INVALIDARG;
        *description = nullptr;
        if (index >= type_.variables.size()) return TYPE_E_ELEMENTNOTFOUND;
        const Variable& v = type_.variables[index];
        auto block = std::make_unique<DescBlock>();
        VARDESC& desc = block->head.var;
        desc.memid = v.memid;
        desc.varkind = v.kind;
        desc.wVarFlags = v.flags;
        block->Fill(desc.elemdescVar.tdesc, v.type);
        if (v.kind == VAR_CONST && v.value) {
            HRESULT hr = ConstantToVariant(*v.value, &block->constant);
            if (FAILED(hr)) return hr;
            desc.lpvarValue = &block->constant;
        } else {
            // oInst shares a union with lpvarValue, so exactly one of the two may be written.
            desc.oInst = v.offset;
        }
        *description = &desc;
        Keep(std::move(block));
        return S_OK;
    }

    // Gives the member's name first, then its parameters' names, cut to maxNames. Property
    // accessors that share a memid are not merged: the first one stored supplies the names.
    HRESULT GetNames(MEMBERID member, BSTR* names, UINT maxNames, UINT* count) override
    {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        // Borrows the strings from the library, which library_ keeps alive; only those that fit
        // are copied into BSTRs.
        std::vector<const std::u16string*> found;
        if (const Function* f = FunctionOf(member)) {
            found.push_back(&f->name);
            for (const Param& p : f->params) {
                if (Lifted(*f) && HiddenInDispatch(p)) continue;
                if (!p.name) break;  // names after an unnamed one would be taken for its
                found.push_back(&*p.name);
            }
        } else if (const Variable* v = VariableOf(member)) {
            found.push_back(&v->name);
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        UINT written = 0;
        for (; written < maxNames && written < found.size(); ++written) {
            names[written] = SysAllocStringLen(found[written]->data(), (UINT)found[written]->size());
            if (!names[written]) {
                while (written) SysFreeString(names[--written]);
                // The loop above has freed the strings already made, and *count is still 0, so the
                // caller has nothing to release.
                return E_OUTOFMEMORY;
            }
        }
        *count = written;
        return S_OK;
    }

    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* reference) override
    {
        if (!reference) return E_INVALIDARG;
        if (index == (UINT)-1) {
            // Only the dispatch view leads to the interface; the interface view has no further
            // view behind it.
            if (!IsDual(type_) || interfaceView_) return TYPE_E_ELEMENTNOTFOUND;
            *reference = kInterfaceViewHref;
            return S_OK;
        }
        if (index >= type_.implTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
        *reference = type_.implTypes[index].href;
        return S_OK;
    }

    HRESULT GetImplTypeFlags(UINT index, INT* flags) override
    {
        if (!flags) return E_INVALIDARG;
        if (index >= type_.implTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = type_.implTypes[index].flags;
        return S_OK;
    }

    // names[0] is the member and the rest are its parameters. Each parameter is tried even after
    // one fails, so a caller given DISP_E_UNKNOWNNAME can tell the unknown ones by their
    // MEMBERID_NIL.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* members) override
    {
        if (!names || !members || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) members[i] = MEMBERID_NIL;
        if (!names[0]) return E_INVALIDARG;
        MEMBERID member;
        if (!FindMember(names[0], member)) return DISP_E_UNKNOWNNAME;
        members[0] = member;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < count; ++i)
            if (!names[i] || !FindParam(member, names[i], members[i])) hr = DISP_E_UNKNOWNNAME;
        return hr;
    }

    HRESULT Invoke(PVOID instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override
    {
        // Both views pass the same stored type, so the call does not depend on which view it came
        // through.
        return InvokeMember(*library_, type_, instance, member, flags, params, result, exception, argumentError);
    }

    HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override
    {
        // MEMBERID_NIL asks about the type itself; any other id replaces all three values with the
        // member's. The help file is the library's in either case.
        const std::u16string* text = &type_.name;
        const std::optional<std::u16string>* doc = &type_.docString;
        DWORD context = type_.helpContext;
        if (member != MEMBERID_NIL) {
            if (const Function* f = FunctionOf(member)) {
                text = &f->name, doc = &f->docString, context = f->helpContext;
            } else if (const Variable* v = VariableOf(member)) {
                text = &v->name, doc = &v->docString, context = v->helpContext;
            } else {
                return TYPE_E_ELEMENTNOTFOUND;
            }
        }
        return WriteDocumentation(*text, *doc, context, library_->helpFile, name, docString, helpContext, helpFile);
    }

    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dllName, BSTR* name, WORD* ordinal) override
    {
        if (dllName) *dllName = nullptr;
        if (name) *name = nullptr;
        if (ordinal) *ordinal = 0;
        return E_NOTIMPL;
    }

    // Resolves the three kinds of reference: the interface view of this type, another type of this
    // library, and a type imported from another library. The special value is compared first so
    // that it never reaches the arithmetic below.
    HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (reference == kInterfaceViewHref) {
            if (!IsDual(type_)) return TYPE_E_ELEMENTNOTFOUND;
            return CreateTypeInfo(owner_, library_, index_, true, info);
        }
        // References to the library's own types are the index times 0x64, a multiple of four. So
        // 200 gives index 2, while 104 passes the first test but is no multiple of 100 and is not
        // found. Imports are searched only when one of the low two bits is set.
        if ((reference & 3) == 0) {
            size_t index = reference / 0x64;
            if (reference % 0x64 != 0 || index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
            return CreateTypeInfo(owner_, library_, (UINT)index, false, info);
        }
        for (const ImportedType& imported : library_->importedTypes)
            if (imported.href == reference) return ResolveImport(imported, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) override
    {
        if (address) *address = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, PVOID* object) override
    {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMops(MEMBERID, BSTR* mops) override
    {
        if (mops) *mops = nullptr;
        return E_NOTIMPL;
    }

    // Either output may be null. The caller receives its own reference to the library and must
    // release it.
    HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override
    {
        if (library) {
            owner_->AddRef();
            *library = owner_;
        }
        if (index) *index = index_;
        return S_OK;
    }

    void ReleaseTypeAttr(TYPEATTR* attributes) override { Drop(attributes); }
    void ReleaseFuncDesc(FUNCDESC* description) override { Drop(description); }
    void ReleaseVarDesc(VARDESC* description) override { Drop(description); }

private:
    bool DispatchView() const { return type_.kind == TKIND_DISPATCH && !interfaceView_; }
    // Functions of a dual interface seen through IDispatch: retval becomes the result.
    bool Lifted(const Function& f) const { return DispatchView() && f.kind != FUNC_DISPATCH; }

    // Returns the first function with this id, although several accessors of one property may
    // share it. FindParam, by contrast, searches them all.
    const Function* FunctionOf(MEMBERID member) const
    {
        for (const Function& f : type_.functions)
            if (f.memid == member) return &f;
        return nullptr;
    }
    const Variable* VariableOf(MEMBERID member) const
    {
        for (const Variable& v : type_.variables)
            if (v.memid == member) return &v;
        return nullptr;
    }

    bool FindMember(const OLECHAR* name, MEMBERID& member) const
    {
        for (const Function& f : type_.functions)
            if (SameName(name, f.name)) return member = f.memid, true;
        for (const Variable& v : type_.variables)
            if (SameName(name, v.name)) return member = v.memid, true;
        return false;
    }

    // A parameter's DISPID is its position among the parameters a caller passes.
    bool FindParam(MEMBERID member, const OLECHAR* name, MEMBERID& position) const
    {
        for (const Function& f : type_.functions) {
            if (f.memid != member) continue;
            MEMBERID index = 0;
            for (const Param& p : f.params) {
                if (Lifted(f) && HiddenInDispatch(p)) continue;
                // Hidden parameters do not advance the index. With parameters (lcid, x, y, retval)
                // in a dispatch view, x is 0 and y is 1; in the interface view x is 1.
                if (p.name && SameName(name, *p.name)) return position = index, true;
                ++index;
            }
        }
        return false;
    }

    HRESULT ResolveImport(const ImportedType& imported, ITypeInfo** info) const
    {
        const ImportedLibrary& source = library_->imports[imported.library];
        ComRef<ITypeLib> library;
        HRESULT hr = LoadRegTypeLib(source.libid, source.major, source.minor, source.lcid, library.Receive());
        // The standard OLE library can be built in-process when it is not registered. For any
        // other library the load error goes back to the caller.
        if (FAILED(hr) && source.libid == LIBID_StandardOle) hr = CreateTypeLib(StandardOleLibrary(), library.Receive());
        if (FAILED(hr)) return hr;
        // A GUID, when the import has one, takes precedence over the index; a negative index
        // without a GUID cannot be resolved.
        if (imported.guid) return library->GetTypeInfoOfGuid(*imported.guid, info);
        if (imported.index < 0) return TYPE_E_ELEMENTNOTFOUND;
        return library->GetTypeInfo((UINT)imported.index, info);
    }

    void Keep(std::unique_ptr<DescBlock> block)
    {
        std::lock_guard<std::mutex> lock(blocksLock_);
        // Taken before the move empties `block`. The move passes on ownership only, so the block's
        // address, and the pointer already given to the caller, stay valid.
        const void* key = &block->head;
        blocks_[key] = std::move(block);
    }
    void Drop(const void* head)
    {
        // Declared before the lock, so it is destroyed after it: the mutex is released first, and
        // VariantClear and the frees run outside it.
        std::unique_ptr<DescBlock> block;
        std::lock_guard<std::mutex> lock(blocksLock_);
        auto found = blocks_.find(head);
        if (found == blocks_.end()) return;  // not ours, or released twice: nothing to free
        block = std::move(found->second);
        blocks_.erase(found);
    }

    ITypeLib* owner_;
    std::shared_ptr<const Library> library_;
    // Refers into *library_, so library_ must be declared before it and live as long.
    const TypeDescription& type_;
    UINT index_;
    bool interfaceView_;
    std::mutex blocksLock_;
    // Descriptors the caller has not released are freed with this object, so none may be used
    // after the last reference to the type info is gone.
    std::map<const void*, std::unique_ptr<DescBlock>> blocks_;
};

}  // namespace

// `result` must not be null and `index` must be in range. The new object shares the library
// description and takes its own reference on `owner`.
HRESULT CreateTypeInfo(ITypeLib* owner, std::shared_ptr<const Library> library, UINT index, bool interfaceView,
                       ITypeInfo** result)
{
    *result = new (std::nothrow) TypeInfoObject(owner, std::move(library), index, interfaceView);
    return *result ? S_OK : E_OUTOFMEMORY;
}

// Overwrites the variant without clearing it, so it must not own anything on entry. The type tag
// is set last: if the string allocation fails, the variant is still VT_EMPTY and can be cleared as
// usual.
HRESULT ConstantToVariant(const Constant& constant, VARIANT* variant)
{
    std::memset(variant, 0, sizeof *variant);
    switch (constant.vt) {
    case VT_BSTR:
        variant->bstrVal = SysAllocStringLen(constant.text.data(), (UINT)constant.text.size());
        if (!variant->bstrVal) return E_OUTOFMEMORY;
        break;
    case VT_I1: variant->cVal = (CHAR)constant.number; break;
    case VT_UI1: variant->bVal = (BYTE)constant.number; break;
    case VT_I2: variant->iVal = (SHORT)constant.number; break;
    case VT_UI2: variant->uiVal = (USHORT)constant.number; break;
    // Automation's true is -1, so a stored 1 comes out as VARIANT_TRUE and not as 1.
    case VT_BOOL: variant->boolVal = constant.number ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I4: variant->lVal = (LONG)constant.number; break;
    case VT_UI4: variant->ulVal = (ULONG)constant.number; break;
    case VT_INT: variant->intVal = (INT)constant.number; break;
    case VT_UINT: variant->uintVal = (UINT)constant.number; break;
    case VT_ERROR: variant->scode = (SCODE)constant.number; break;
    case VT_I8: variant->llVal = constant.number; break;
    case VT_UI8: variant->ullVal = (ULONGLONG)constant.number; break;
    default: return S_OK;  // VT_EMPTY
    }
    variant->vt = constant.vt;
    return S_OK;
}

}  // namespace tarn::typelib
