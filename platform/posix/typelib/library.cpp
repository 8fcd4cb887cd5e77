// ITypeLib over a library read into memory. Its type-information objects hold a reference on it.
#include <atomic>
#include <cstring>

#include "base/ref_counted.h"
#include "typelib/objects.h"
#include "platform/owners.h"
#include "typelib/text.h"

namespace tarn::typelib {

// Every out pointer is optional, and an absent docString or helpFile allocates nothing and still
// succeeds. The strings are first built in local owners, so when a later allocation fails the
// earlier ones are released and none of the caller's pointers has been written.
HRESULT WriteDocumentation(const std::u16string& name, const std::optional<std::u16string>& docString,
                           DWORD helpContext, const std::optional<std::u16string>& helpFile, BSTR* nameOut,
                           BSTR* docOut, DWORD* contextOut, BSTR* fileOut)
{
    Bstr nameText, docText, fileText;
    if (nameOut && !(*nameText.Receive() = SysAllocStringLen(name.data(), (UINT)name.size()))) return E_OUTOFMEMORY;
    if (docOut && docString && !(*docText.Receive() = SysAllocStringLen(docString->data(), (UINT)docString->size())))
        return E_OUTOFMEMORY;
    if (fileOut && helpFile && !(*fileText.Receive() = SysAllocStringLen(helpFile->data(), (UINT)helpFile->size())))
        return E_OUTOFMEMORY;
    // Nothing can fail from here on; Detach hands each string over to the caller, who then has to
    // free it.
    if (nameOut) *nameOut = nameText.Detach();
    if (docOut) *docOut = docText.Detach();
    if (fileOut) *fileOut = fileText.Detach();
    if (contextOut) *contextOut = helpContext;
    return S_OK;
}

namespace {

class TypeLibObject final : public RefCounted<TypeLibObject, ITypeLib> {
public:
    explicit TypeLibObject(std::shared_ptr<const Library> library) : library_(std::move(library)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
        // This reference belongs to the caller, who gives it back with Release.
        AddRef();
        *object = static_cast<ITypeLib*>(this);
        return S_OK;
    }

    UINT GetTypeInfoCount() override { return (UINT)library_->types.size(); }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        // The new object receives both this library object, to hold a reference on it, and the
        // shared data it describes.
        return CreateTypeInfo(this, library_, index, false, info);
    }

    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (!kind) return E_INVALIDARG;
        if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = library_->types[index].kind;
        return S_OK;
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        // A linear search in library order, so if two types carried the same GUID the lower index
        // would be returned.
        for (size_t i = 0; i < library_->types.size(); ++i)
            if (library_->types[i].guid == guid) return CreateTypeInfo(this, library_, (UINT)i, false, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    // The block comes from CoTaskMemAlloc and belongs to the caller until it is passed to
    // ReleaseTLibAttr, which frees it with the matching CoTaskMemFree.
    HRESULT GetLibAttr(TLIBATTR** attributes) override
    {
        if (!attributes) return E_INVALIDARG;
        *attributes = nullptr;
        auto* attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
        if (!attr) return E_OUTOFMEMORY;
        attr->guid = library_->libid;
        attr->lcid = library_->lcid;
        attr->syskind = library_->syskind;
        attr->wMajorVerNum = library_->major;
        attr->wMinorVerNum = library_->minor;
        attr->wLibFlags = library_->flags;
        *attributes = attr;
        return S_OK;
    }

    HRESULT GetTypeComp(ITypeComp** comp) override
    {
        // Cleared even though the call fails, so a caller that looks at the pointer anyway finds
        // null.
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override
    {
        // Index -1 asks about the library itself, so it has to be handled before the range check,
        // which rejects negative values.
        if (index == -1)
            return WriteDocumentation(library_->name, library_->docString, library_->helpContext,
                                      library_->helpFile, name, docString, helpContext, helpFile);
        if (index < 0 || (size_t)index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        const TypeDescription& type = library_->types[index];
        // A TypeDescription has no help file of its own; the library's is reported along with the
        // type's own help context.
        return WriteDocumentation(type.name, type.docString, type.helpContext, library_->helpFile, name, docString,
                                  helpContext, helpFile);
    }

    // The library's own spelling is copied back into the caller's buffer, as Windows does.
    HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override
    {
        if (!name || !found) return E_INVALIDARG;
        *found = FALSE;
        const std::u16string* match = FindSpelling(name);
        // An unknown name is not an error: the call succeeds with *found left FALSE.
        if (!match) return S_OK;
        std::memcpy(name, match->data(), match->size() * sizeof(OLECHAR));
        *found = TRUE;
        return S_OK;
    }

    // *found is the capacity of both arrays on entry and the number of entries filled on return. A
    // type adds at most one entry: MEMBERID_NIL when its own name matches, otherwise the id of its
    // first matching member. With *found = 2 and three matching types, the first two in library
    // order are returned and the third is never examined.
    HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* members, USHORT* found) override
    {
        if (!name || !infos || !members || !found) return E_INVALIDARG;
        USHORT wanted = *found, count = 0;
        for (size_t i = 0; i < library_->types.size() && count < wanted; ++i) {
            const TypeDescription& type = library_->types[i];
            MEMBERID member;
            if (SameName(name, type.name)) {
                member = MEMBERID_NIL;
            } else if (!FindMember(type, name, member)) {
                continue;
            }
            HRESULT hr = CreateTypeInfo(this, library_, (UINT)i, false, &infos[count]);
            // count has not yet been advanced for the failed entry, so the loop releases just the
            // objects created before it and the caller is left owning none.
            if (FAILED(hr)) {
                while (count) infos[--count]->Release();
                *found = 0;
                return hr;
            }
            members[count++] = member;
        }
        *found = count;
        return S_OK;
    }

    void ReleaseTLibAttr(TLIBATTR* attributes) override { CoTaskMemFree(attributes); }

private:
    static bool FindMember(const TypeDescription& type, const OLECHAR* name, MEMBERID& member)
    {
        // Functions are searched before variables and the first match wins, so accessors sharing
        // one name yield the id of the earliest. The comma expression sets member and then returns
        // true; without a match member stays unset.
        for (const Function& f : type.functions)
            if (SameName(name, f.name)) return member = f.memid, true;
        for (const Variable& v : type.variables)
            if (SameName(name, v.name)) return member = v.memid, true;
        return false;
    }

    // The search order decides whose spelling wins: the library name, then for each type its name,
    // each function followed by that function's parameters, and lastly the variables. Parameter
    // names count here although FindName ignores them. The result points into library_, so it is
    // valid only while that data lives.
    const std::u16string* FindSpelling(const OLECHAR* name) const
    {
        if (SameName(name, library_->name)) return &library_->name;
        for (const TypeDescription& type : library_->types) {
            if (SameName(name, type.name)) return &type.name;
            for (const Function& f : type.functions) {
                if (SameName(name, f.name)) return &f.name;
                // Parameters may be unnamed, so the optional is tested before it is dereferenced.
                for (const Param& p : f.params)
                    if (p.name && SameName(name, *p.name)) return &*p.name;
            }
            for (const Variable& v : type.variables)
                if (SameName(name, v.name)) return &v.name;
        }
        return nullptr;
    }

    std::shared_ptr<const Library> library_;
};

}  // namespace

// result must not be null. The non-throwing new turns a failed allocation of the object into a
// null *result and E_OUTOFMEMORY.
HRESULT CreateTypeLib(std::shared_ptr<const Library> library, ITypeLib** result)
{
    *result = new (std::nothrow) TypeLibObject(std::move(library));
    return *result ? S_OK : E_OUTOFMEMORY;
}

// The Library model owns its strings and vectors, so data is needed only during this call;
// LoadFromResource relies on that when it unloads the module right afterwards. If parsing fails,
// the partly filled Library is dropped and *result stays null.
HRESULT LoadTypeLibFromMemory(const uint8_t* data, size_t size, ITypeLib** result)
{
    if (!result) return E_INVALIDARG;
    *result = nullptr;
    auto library = std::make_shared<Library>();
    HRESULT hr = ReadLibrary(data, size, *library);
    if (FAILED(hr)) return hr;
    return CreateTypeLib(std::move(library), result);
}

}  // namespace tarn::typelib
