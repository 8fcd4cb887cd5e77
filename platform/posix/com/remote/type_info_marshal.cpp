/*
 * Carries ITypeInfo and ITypeLib calls between processes. A proxy method writes its arguments
 * under a slot number, the matching stub case reads them in the same order, calls the real object
 * and writes the answer, and the proxy's reader lambda turns that answer into the caller's
 * outputs. Proxy and stub share nothing but the slot numbers and the order of fields, so a change
 * to one side needs the same change on the other. Type, function and variable descriptions are
 * rebuilt as local copies that the type info proxy owns until the caller releases them. Methods
 * that make no sense across processes are answered in the proxy.
 */
#include "com/remote/type_info_marshal.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "com/remote/type_descriptions.h"
#include "owners.h"
#include "typelib/described.h"

namespace tarn::com {
namespace {

// Bounds the name arrays in both directions. The proxy lowers a larger GetNames request to this
// and refuses a larger GetIDsOfNames, so the stub can treat anything above it as bad data before
// it allocates.
constexpr uint32_t kMaxNames = 0x10000;

// ITypeInfo's slots.
enum TypeInfoSlot : uint32_t {
    // The values are vtable positions, counted after IUnknown's three methods, and they are also
    // the method numbers on the wire. Renumbering one breaks a peer that still uses the old value.
    // Gaps such as 4 (GetTypeComp) and 11 (Invoke) are methods that the proxy answers without a
    // call.
    kGetTypeAttr = 3,
    kGetFuncDesc = 5,
    kGetVarDesc = 6,
    kGetNames = 7,
    kGetRefTypeOfImplType = 8,
    kGetImplTypeFlags = 9,
    kInfoGetIDsOfNames = 10,
    kInfoGetDocumentation = 12,
    kGetDllEntry = 13,
    kGetRefTypeInfo = 14,
    kGetMops = 17,
    kGetContainingTypeLib = 18,
};

// ITypeLib's slots.
enum TypeLibSlot : uint32_t {
    // Numbered as the slots above are. The two enums overlap, so a number has meaning only
    // together with the interface whose stub receives it.
    kGetTypeInfoCount = 3,
    kLibGetTypeInfo = 4,
    kGetTypeInfoType = 5,
    kGetTypeInfoOfGuid = 6,
    kGetLibAttr = 7,
    kLibGetDocumentation = 9,
    kIsName = 10,
    kFindName = 11,
};

// Reads a 32-bit word as a yes or no: 0 is false and anything else is true, so the sender need not
// write exactly 1.
HRESULT Flag(CallReader& in, bool* value)
{
    uint32_t flag = 0;
    HRESULT hr = in.U32(&flag);
    *value = flag != 0;
    return hr;
}

// The four optional outputs of GetDocumentation, as both interfaces have them.
struct Documentation {
    // These are the caller's own pointers and each may be null. The struct only borrows them, so
    // it must not outlive the call that it describes.
    BSTR* name;
    BSTR* docString;
    DWORD* helpContext;
    BSTR* helpFile;

    // Runs before the call is made, so that a call which fails on the way still leaves the caller
    // with nulls and zero instead of whatever the variables held.
    void Clear() const
    {
        if (name) *name = nullptr;
        if (docString) *docString = nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
    }
    // Sends one flag for each output, in the order in which ServeDocumentation reads them. The
    // pointers themselves would mean nothing to the callee.
    void Ask(CallWriter& in) const
    {
        in.U32(name != nullptr);
        in.U32(docString != nullptr);
        in.U32(helpContext != nullptr);
        in.U32(helpFile != nullptr);
    }
    // All of them or none.
    HRESULT Read(CallReader& out) const
    {
        // The strings are held in locals until the last field has been read. If the help file
        // fails to arrive, the name and doc string already read are freed here and the caller's
        // outputs stay cleared.
        Bstr readName, readDoc, readFile;
        uint32_t context = 0;
        HRESULT hr;
        // All four fields are read even when the caller asked for fewer, because the reply has a
        // fixed layout. Skipping an unwanted one would shift those after it.
        if (FAILED(hr = out.Bstr(readName.Receive())) || FAILED(hr = out.Bstr(readDoc.Receive())) ||
            FAILED(hr = out.U32(&context)) || FAILED(hr = out.Bstr(readFile.Receive())))
            return hr;
        // Detach passes ownership of a string to the caller. A string nobody asked for stays in
        // its local and is freed on return.
        if (name) *name = readName.Detach();
        if (docString) *docString = readDoc.Detach();
        if (helpContext) *helpContext = context;
        if (helpFile) *helpFile = readFile.Detach();
        return S_OK;
    }
};

// Runs GetDocumentation on the callee's side with the outputs the caller asked for.
template <class Call>
HRESULT ServeDocumentation(CallReader& in, CallWriter& out, Call call)
{
    bool wantName = false, wantDoc = false, wantContext = false, wantFile = false;
    HRESULT hr;
    if (FAILED(hr = Flag(in, &wantName)) || FAILED(hr = Flag(in, &wantDoc)) || FAILED(hr = Flag(in, &wantContext)) ||
        FAILED(hr = Flag(in, &wantFile)))
        return hr;
    Bstr name, doc, file;
    DWORD context = 0;
    // An output that was not asked for goes to the object as a null pointer, so the object can
    // skip the work of producing it.
    hr = call(wantName ? name.Receive() : nullptr, wantDoc ? doc.Receive() : nullptr, wantContext ? &context : nullptr,
              wantFile ? file.Receive() : nullptr);
    if (FAILED(hr)) return hr;
    // Unasked fields are written too, as the empty string holder or 0, which keeps the layout that
    // Documentation::Read expects.
    out.Bstr(name.Get());
    out.Bstr(doc.Get());
    out.U32(context);
    out.Bstr(file.Get());
    // Returns the object's own code and not S_OK, so that a success code other than S_OK reaches
    // the caller.
    return hr;
}

// Copies handed to the caller, kept until their release.
class Copies {
public:
    // Takes ownership and files the copy under the address of its record. The three record kinds
    // share one union, so the pointer the caller holds equals the key whichever kind it is, and
    // one map serves all three. The copy itself stays where it is on the heap when the unique_ptr
    // moves, so that pointer remains valid.
    void* Keep(std::unique_ptr<DescriptionCopy> copy)
    {
        void* key = const_cast<void*>(copy->Key());
        std::lock_guard<std::mutex> guard(lock_);
        copies_[key] = std::move(copy);
        return key;
    }
    void Drop(const void* key)
    {
        // Declared before the guard so that it is destroyed after it: the lock is released first,
        // and only then is the copy freed with all its blocks. Swapping the two lines would do
        // that work under the lock.
        std::unique_ptr<DescriptionCopy> dropped;
        std::lock_guard<std::mutex> guard(lock_);
        auto found = copies_.find(key);
        if (found == copies_.end()) return;  // not one of ours, or released twice
        dropped = std::move(found->second);
        copies_.erase(found);
    }

private:
    std::mutex lock_;
    std::map<const void*, std::unique_ptr<DescriptionCopy>> copies_;
};

// The caller's side of ITypeInfo. Each forwarded method gives Call a slot, a lambda that writes
// the arguments (or nullptr when there are none) and a lambda that reads the reply. Copies still
// unreleased when the proxy is destroyed go with it, so a description must not be used after the
// last reference to its type info is gone.
class TypeInfoProxy final : public Proxy<ITypeInfo> {
public:
    using Proxy::Proxy;

    HRESULT GetTypeAttr(TYPEATTR** attributes) override
    {
        if (!attributes) return E_INVALIDARG;
        *attributes = nullptr;
        return Call(kGetTypeAttr, nullptr, [&](CallReader& out) {
            std::unique_ptr<DescriptionCopy> copy;
            HRESULT hr = ReadTypeAttr(out, &copy);
            if (FAILED(hr)) return hr;
            *attributes = copy->TypeAttr();
            // The caller's pointer has to be taken before this, because the move leaves copy
            // empty. Only a fully read description gets this far; a failed read frees its partial
            // copy and leaves the output null.
            copies_.Keep(std::move(copy));
            return S_OK;
        });
    }

    // Answered here with E_NOTIMPL and a cleared output; no request is sent.
    HRESULT GetTypeComp(ITypeComp** comp) override
    {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetFuncDesc(UINT index, FUNCDESC** description) override
    {
        if (!description) return E_INVALIDARG;
        *description = nullptr;
        return Call(
            kGetFuncDesc,
            [&](CallWriter& in) {
                in.U32(index);
                return S_OK;
            },
            [&](CallReader& out) {
                std::unique_ptr<DescriptionCopy> copy;
                HRESULT hr = ReadFuncDesc(out, &copy);
                if (FAILED(hr)) return hr;
                *description = copy->FuncDesc();
                copies_.Keep(std::move(copy));
                return S_OK;
            });
    }

    HRESULT GetVarDesc(UINT index, VARDESC** description) override
    {
        if (!description) return E_INVALIDARG;
        *description = nullptr;
        return Call(
            kGetVarDesc,
            [&](CallWriter& in) {
                in.U32(index);
                return S_OK;
            },
            [&](CallReader& out) {
                std::unique_ptr<DescriptionCopy> copy;
                HRESULT hr = ReadVarDesc(out, &copy);
                if (FAILED(hr)) return hr;
                *description = copy->VarDesc();
                copies_.Keep(std::move(copy));
                return S_OK;
            });
    }

    HRESULT GetNames(MEMBERID member, BSTR* names, UINT maxNames, UINT* count) override
    {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        // Asking for more than the limit is not an error: the request is lowered to it, and since
        // count reports how many names came back, the caller sees a shorter list.
        if (maxNames > kMaxNames) maxNames = kMaxNames;
        return Call(
            kGetNames,
            [&](CallWriter& in) {
                in.U32((uint32_t)member);
                in.U32(maxNames);
                return S_OK;
            },
            [&](CallReader& out) {
                uint32_t found = 0;
                HRESULT hr = out.U32(&found);
                if (FAILED(hr)) return hr;
                // The caller's array has room for maxNames entries, so a larger count from the
                // other side must be refused before the loop writes anything.
                if (found > maxNames) return RPC_E_INVALID_DATA;
                for (uint32_t i = 0; i < found; ++i) {
                    // A failure part way frees what was already read. If the string at index 2
                    // fails, names[1] and names[0] are freed and count stays 0, so the caller owns
                    // nothing.
                    if (SUCCEEDED(hr = out.Bstr(&names[i]))) continue;
                    while (i) SysFreeString(names[--i]);
                    return hr;
                }
                *count = found;
                return S_OK;
            });
    }

    // The index travels as a plain 32-bit value without a range check, so the special index -1,
    // which asks for the other half of a dual interface, arrives as 0xFFFFFFFF and is left to the
    // object to interpret.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* reference) override
    {
        if (!reference) return E_INVALIDARG;
        return Call(
            kGetRefTypeOfImplType,
            [&](CallWriter& in) {
                in.U32(index);
                return S_OK;
            },
            [&](CallReader& out) { return out.U32(reference); });
    }

    HRESULT GetImplTypeFlags(UINT index, INT* flags) override
    {
        if (!flags) return E_INVALIDARG;
        return Call(
            kGetImplTypeFlags,
            [&](CallWriter& in) {
                in.U32(index);
                return S_OK;
            },
            [&](CallReader& out) { return out.U32(reinterpret_cast<uint32_t*>(flags)); });
    }

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* members) override
    {
        // An empty request is refused here because the stub rejects a count of 0 as bad data.
        if (!names || !members || count == 0 || count > kMaxNames) return E_INVALIDARG;
        return Call(
            kInfoGetIDsOfNames,
            [&](CallWriter& in) {
                in.U32(count);
                for (UINT i = 0; i < count; ++i) in.String(names[i]);
                return S_OK;
            },
            [&](CallReader& out) {
                // Exactly count ids are expected, one for each name sent and in the same order.
                // The stub writes them for a failed lookup as well, so this reader matters for
                // failures too.
                for (UINT i = 0; i < count; ++i) {
                    HRESULT hr = out.U32(reinterpret_cast<uint32_t*>(&members[i]));
                    if (FAILED(hr)) return hr;
                }
                return S_OK;
            },
            ProxyBase::Always);
    }

    // The instance is the caller's own object: it never goes to the other process.
    HRESULT Invoke(PVOID instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override
    {
        // Keeps its own reference to the description, so the invocation can run without the lock
        // even if another thread replaces the cached one meanwhile.
        std::shared_ptr<const tarn::typelib::DescribedType> described;
        {
            std::lock_guard<std::mutex> guard(describedLock_);
            described = described_;
        }
        if (!described) {
            // The description is built from this proxy on the first Invoke and without holding
            // describedLock_. Two threads arriving together may both build one; each uses its own
            // and the later store stays cached. A failure is not cached, so the next Invoke tries
            // again.
            HRESULT hr = tarn::typelib::DescribeType(this, &described);
            if (FAILED(hr)) return hr;
            std::lock_guard<std::mutex> guard(describedLock_);
            described_ = described;
        }
        return tarn::typelib::InvokeDescribed(*described, instance, member, flags, params, result, exception,
                                             argumentError);
    }

    HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* docString, DWORD* helpContext,
                             BSTR* helpFile) override
    {
        Documentation wanted{name, docString, helpContext, helpFile};
        wanted.Clear();
        return Call(
            kInfoGetDocumentation,
            [&](CallWriter& in) {
                in.U32((uint32_t)member);
                wanted.Ask(in);
                return S_OK;
            },
            [&](CallReader& out) { return wanted.Read(out); });
    }

    // The outputs are optional and cleared first. Unlike GetDocumentation, no flags are sent: the
    // stub asks the object for all three, and those the caller did not want are discarded here.
    HRESULT GetDllEntry(MEMBERID member, INVOKEKIND kind, BSTR* dllName, BSTR* name, WORD* ordinal) override
    {
        if (dllName) *dllName = nullptr;
        if (name) *name = nullptr;
        if (ordinal) *ordinal = 0;
        return Call(
            kGetDllEntry,
            [&](CallWriter& in) {
                in.U32((uint32_t)member);
                in.U32((uint32_t)kind);
                return S_OK;
            },
            [&](CallReader& out) {
                // Held locally until the ordinal has been read as well, so the caller gets either
                // all of the answer or none of it.
                Bstr readDll, readName;
                uint32_t readOrdinal = 0;
                HRESULT hr;
                if (FAILED(hr = out.Bstr(readDll.Receive())) || FAILED(hr = out.Bstr(readName.Receive())) ||
                    FAILED(hr = out.U32(&readOrdinal)))
                    return hr;
                if (dllName) *dllName = readDll.Detach();
                if (name) *name = readName.Detach();
                if (ordinal) *ordinal = (WORD)readOrdinal;
                return S_OK;
            });
    }

    // The reply holds an interface and not data, so the caller receives another ITypeInfo to call
    // and release by itself.
    HRESULT GetRefTypeInfo(HREFTYPE reference, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        return Call(
            kGetRefTypeInfo,
            [&](CallWriter& in) {
                in.U32(reference);
                return S_OK;
            },
            [&](CallReader& out) { return out.Interface(IID_ITypeInfo, reinterpret_cast<void**>(info)); });
    }

    // An address or an object made in another process means nothing here.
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

    HRESULT GetMops(MEMBERID member, BSTR* mops) override
    {
        if (!mops) return E_INVALIDARG;
        *mops = nullptr;
        return Call(
            kGetMops,
            [&](CallWriter& in) {
                in.U32((uint32_t)member);
                return S_OK;
            },
            [&](CallReader& out) { return out.Bstr(mops); });
    }

    // The library is optional, and the flag tells the stub whether to put an interface in the
    // reply. Both sides must follow the same flag: with library null the reply is the index alone.
    HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override
    {
        if (library) *library = nullptr;
        return Call(
            kGetContainingTypeLib,
            [&](CallWriter& in) {
                in.U32(library != nullptr);
                return S_OK;
            },
            [&](CallReader& out) {
                // Holds the library until the index has been read. If that second read fails, the
                // reference is released here and the caller's output stays null.
                ComRef<ITypeLib> read;
                uint32_t readIndex = 0;
                HRESULT hr;
                if (library && FAILED(hr = out.Interface(IID_ITypeLib, read.ReceiveVoid()))) return hr;
                if (FAILED(hr = out.U32(&readIndex))) return hr;
                if (library) *library = read.Detach();
                if (index) *index = readIndex;
                return S_OK;
            });
    }

    // The three releases are local, because the records are this proxy's copies; the stub has
    // already released the originals. A pointer that is not in the map, null included, is ignored.
    void ReleaseTypeAttr(TYPEATTR* attributes) override { copies_.Drop(attributes); }
    void ReleaseFuncDesc(FUNCDESC* description) override { copies_.Drop(description); }
    void ReleaseVarDesc(VARDESC* description) override { copies_.Drop(description); }

private:
    Copies copies_;
    std::mutex describedLock_;
    std::shared_ptr<const tarn::typelib::DescribedType> described_;
};

// The callee's side of ITypeInfo. Each case reads all its arguments before it touches the object,
// and returns early if one is short. Successful cases return the object's hr and not S_OK, so that
// other success codes get through. What the object hands out is released here once it has been
// written.
HRESULT TypeInfoStub(IUnknown* target, uint32_t method, CallReader& in, CallWriter& out)
{
    auto* info = static_cast<ITypeInfo*>(target);
    HRESULT hr;
    uint32_t index = 0, member = 0;
    switch (method) {
    case kGetTypeAttr: {
        TYPEATTR* attr = nullptr;
        if (FAILED(hr = info->GetTypeAttr(&attr))) return hr;
        // A success that comes with no record is turned into a failure, since the writer needs a
        // real one to refer to.
        if (!attr) return E_FAIL;
        hr = WriteTypeAttr(out, *attr);
        // Released whether or not writing succeeded; hr already holds the writer's result, which
        // becomes the answer.
        info->ReleaseTypeAttr(attr);
        return hr;
    }
    case kGetFuncDesc: {
        if (FAILED(hr = in.U32(&index))) return hr;
        FUNCDESC* desc = nullptr;
        if (FAILED(hr = info->GetFuncDesc(index, &desc))) return hr;
        if (!desc) return E_FAIL;
        hr = WriteFuncDesc(out, *desc);
        info->ReleaseFuncDesc(desc);
        return hr;
    }
    case kGetVarDesc: {
        if (FAILED(hr = in.U32(&index))) return hr;
        VARDESC* desc = nullptr;
        if (FAILED(hr = info->GetVarDesc(index, &desc))) return hr;
        if (!desc) return E_FAIL;
        hr = WriteVarDesc(out, *desc);
        info->ReleaseVarDesc(desc);
        return hr;
    }
    case kGetNames: {
        uint32_t maxNames = 0;
        if (FAILED(hr = in.U32(&member)) || FAILED(hr = in.U32(&maxNames))) return hr;
        if (maxNames > kMaxNames) return RPC_E_INVALID_DATA;
        // Holds at least one element, so that data() is a usable pointer even when maxNames is 0.
        // The nulls matter as well: entries the object leaves alone can be passed to SysFreeString
        // without effect.
        std::vector<BSTR> names(maxNames ? maxNames : 1, nullptr);
        UINT count = 0;
        hr = info->GetNames((MEMBERID)member, names.data(), maxNames, &count);
        // Placed before the checks on hr and count, so that strings are freed on each way out,
        // including when the object filled some and then failed.
        auto freeNames = ScopeGuard([&] {
            for (BSTR name : names) SysFreeString(name);
        });
        if (FAILED(hr)) return hr;
        // A count above what was offered would make the loop below read past the vector.
        if (count > maxNames) return E_UNEXPECTED;
        out.U32(count);
        for (UINT i = 0; i < count; ++i) out.Bstr(names[i]);
        return hr;
    }
    case kGetRefTypeOfImplType: {
        if (FAILED(hr = in.U32(&index))) return hr;
        HREFTYPE reference = 0;
        if (FAILED(hr = info->GetRefTypeOfImplType(index, &reference))) return hr;
        out.U32(reference);
        return hr;
    }
    case kGetImplTypeFlags: {
        if (FAILED(hr = in.U32(&index))) return hr;
        INT flags = 0;
        if (FAILED(hr = info->GetImplTypeFlags(index, &flags))) return hr;
        out.U32((uint32_t)flags);
        return hr;
    }
    case kInfoGetIDsOfNames: {
        uint32_t count = 0;
        if (FAILED(hr = in.U32(&count))) return hr;
        // Each name is reckoned to need at least four bytes, so the count is checked against what
        // actually arrived: 40 bytes left allow 10 names at most. A short message therefore cannot
        // make the vectors below large.
        if (count == 0 || count > kMaxNames || count > in.Left() / sizeof(uint32_t)) return RPC_E_INVALID_DATA;
        std::vector<BSTR> names(count, nullptr);
        // Set up before the first string is read, so that a failure at any name frees the ones
        // before it.
        auto freeNames = ScopeGuard([&] {
            for (BSTR name : names) SysFreeString(name);
        });
        for (BSTR& name : names)
            if (FAILED(hr = in.Bstr(&name))) return hr;
        // Starting from MEMBERID_NIL gives a defined value to an id that the object does not fill
        // in.
        std::vector<MEMBERID> members(count, MEMBERID_NIL);
        hr = info->GetIDsOfNames(names.data(), count, members.data());
        // The ids are written before hr is looked at. GetIDsOfNames can fail because one name is
        // unknown while others were found, and the ids let the caller see which.
        for (MEMBERID id : members) out.U32((uint32_t)id);
        return hr;
    }
    case kInfoGetDocumentation:
        if (FAILED(hr = in.U32(&member))) return hr;
        return ServeDocumentation(in, out, [&](BSTR* name, BSTR* doc, DWORD* context, BSTR* file) {
            return info->GetDocumentation((MEMBERID)member, name, doc, context, file);
        });
    case kGetDllEntry: {
        uint32_t kind = 0;
        if (FAILED(hr = in.U32(&member)) || FAILED(hr = in.U32(&kind))) return hr;
        Bstr dll, name;
        WORD ordinal = 0;
        if (FAILED(hr = info->GetDllEntry((MEMBERID)member, (INVOKEKIND)kind, dll.Receive(), name.Receive(), &ordinal)))
            return hr;
        out.Bstr(dll.Get());
        out.Bstr(name.Get());
        out.U32(ordinal);
        return hr;
    }
    case kGetRefTypeInfo: {
        uint32_t reference = 0;
        if (FAILED(hr = in.U32(&reference))) return hr;
        ComRef<ITypeInfo> found;
        if (FAILED(hr = info->GetRefTypeInfo(reference, found.Receive()))) return hr;
        // Kept apart from hr so that a successful write does not overwrite the object's own
        // success code; only a failed write replaces it.
        HRESULT written = out.Interface(found.Get(), IID_ITypeInfo);
        return FAILED(written) ? written : hr;
    }
    case kGetMops: {
        if (FAILED(hr = in.U32(&member))) return hr;
        Bstr mops;
        if (FAILED(hr = info->GetMops((MEMBERID)member, mops.Receive()))) return hr;
        out.Bstr(mops.Get());
        return hr;
    }
    case kGetContainingTypeLib: {
        bool wantLibrary = false;
        if (FAILED(hr = Flag(in, &wantLibrary))) return hr;
        ComRef<ITypeLib> library;
        UINT found = 0;
        // The index is always asked for, while the library is requested only if the caller wants
        // it, so no reference is taken just to be dropped.
        if (FAILED(hr = info->GetContainingTypeLib(wantLibrary ? library.Receive() : nullptr, &found))) return hr;
        if (wantLibrary) {
            HRESULT written = out.Interface(library.Get(), IID_ITypeLib);
            if (FAILED(written)) return written;
        }
        out.U32(found);
        return hr;
    }
    default:
        // GetTypeComp, Invoke, AddressOfMember, CreateInstance and the releases never travel.
        return RPC_E_INVALID_DATA;
    }
}

// The caller's side of ITypeLib, built as TypeInfoProxy is. It keeps no state of its own:
// interfaces and the library attributes pass to the caller, who releases them.
class TypeLibProxy final : public Proxy<ITypeLib> {
public:
    using Proxy::Proxy;

    // The count is the whole answer; a call that fails counts nothing.
    UINT GetTypeInfoCount() override
    {
        uint32_t count = 0;
        // The interface leaves no room for an error code here, so a failed call looks the same to
        // the caller as an empty library.
        HRESULT hr = Call(kGetTypeInfoCount, nullptr, [&](CallReader& out) { return out.U32(&count); });
        return SUCCEEDED(hr) ? count : 0;
    }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        return Call(
            kLibGetTypeInfo,
            [&](CallWriter& in) {
                in.U32(index);
                return S_OK;
            },
            [&](CallReader& out) { return out.Interface(IID_ITypeInfo, reinterpret_cast<void**>(info)); });
    }

    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (!kind) return E_INVALIDARG;
        return Call(
            kGetTypeInfoType,
            [&](CallWriter& in) {
                in.U32(index);
                return S_OK;
            },
            [&](CallReader& out) {
                // Read into a local first, so the caller's kind is written only when the read
                // succeeded.
                uint32_t read = 0;
                HRESULT hr = out.U32(&read);
                if (SUCCEEDED(hr)) *kind = (TYPEKIND)read;
                return hr;
            });
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override
    {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        return Call(
            kGetTypeInfoOfGuid,
            [&](CallWriter& in) {
                in.Guid(guid);
                return S_OK;
            },
            [&](CallReader& out) { return out.Interface(IID_ITypeInfo, reinterpret_cast<void**>(info)); });
    }

    // Task memory, as the library's own answer is, so that ReleaseTLibAttr frees either.
    HRESULT GetLibAttr(TLIBATTR** attributes) override
    {
        if (!attributes) return E_INVALIDARG;
        *attributes = nullptr;
        return Call(kGetLibAttr, nullptr, [&](CallReader& out) {
            // Read on the stack first, so that a failed read leaves no allocation to undo. Task
            // memory is taken only for a complete record.
            TLIBATTR read;
            HRESULT hr = ReadLibAttr(out, &read);
            if (FAILED(hr)) return hr;
            auto* copy = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
            if (!copy) return E_OUTOFMEMORY;
            *copy = read;
            *attributes = copy;
            return S_OK;
        });
    }

    HRESULT GetTypeComp(ITypeComp** comp) override
    {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override
    {
        Documentation wanted{name, docString, helpContext, helpFile};
        wanted.Clear();
        return Call(
            kLibGetDocumentation,
            [&](CallWriter& in) {
                in.U32((uint32_t)index);
                wanted.Ask(in);
                return S_OK;
            },
            [&](CallReader& out) { return wanted.Read(out); });
    }

    // The library's spelling comes back into the caller's buffer, as the library itself does it.
    HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) override
    {
        if (!name || !found) return E_INVALIDARG;
        *found = FALSE;
        return Call(
            kIsName,
            [&](CallWriter& in) {
                in.String(name);
                in.U32(hash);
                return S_OK;
            },
            [&](CallReader& out) {
                uint32_t match = 0;
                Bstr spelling;
                HRESULT hr;
                if (FAILED(hr = out.U32(&match)) || FAILED(hr = out.Bstr(spelling.Receive()))) return hr;
                size_t length = 0;
                while (name[length]) ++length;
                // Copies only when the lengths agree, so the caller's buffer cannot be overrun and
                // its terminator stays in place. A buffer holding "button" becomes "Button", six
                // characters each; a spelling of another length leaves the buffer as it was,
                // though found still reports the match.
                if (match && SysStringLen(spelling.Get()) == length)
                    for (size_t i = 0; i < length; ++i) name[i] = spelling.Get()[i];
                *found = match ? TRUE : FALSE;
                return S_OK;
            });
    }

    HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* members, USHORT* found) override
    {
        if (!name || !infos || !members || !found) return E_INVALIDARG;
        // found carries the capacity in and the count out. The capacity has to be saved before the
        // next line clears it, as it is both sent and used to check the reply.
        USHORT wanted = *found;
        *found = 0;
        return Call(
            kFindName,
            [&](CallWriter& in) {
                in.String(name);
                in.U32(hash);
                in.U32(wanted);
                return S_OK;
            },
            [&](CallReader& out) {
                uint32_t count = 0;
                HRESULT hr = out.U32(&count);
                if (FAILED(hr)) return hr;
                // Both arrays have room for wanted entries, so a larger count is refused before
                // anything is stored in them.
                if (count > wanted) return RPC_E_INVALID_DATA;
                for (uint32_t i = 0; i < count; ++i) {
                    // Entries arrive as pairs, an interface and then its member id, in the order
                    // the stub writes them.
                    if (FAILED(hr = out.Interface(IID_ITypeInfo, reinterpret_cast<void**>(&infos[i]))) ||
                        FAILED(hr = out.U32(reinterpret_cast<uint32_t*>(&members[i])))) {
                        for (uint32_t j = 0; j <= i; ++j)
                            if (infos[j]) infos[j]->Release(), infos[j] = nullptr;
                        return hr;
                    }
                }
                *found = (USHORT)count;
                return S_OK;
            });
    }

    void ReleaseTLibAttr(TLIBATTR* attributes) override { CoTaskMemFree(attributes); }
};

// The callee's side of ITypeLib, with the same rules as TypeInfoStub: arguments are read first,
// and the object's success code is passed back.
HRESULT TypeLibStub(IUnknown* target, uint32_t method, CallReader& in, CallWriter& out)
{
    auto* library = static_cast<ITypeLib*>(target);
    HRESULT hr;
    uint32_t index = 0;
    switch (method) {
    case kGetTypeInfoCount:
        out.U32(library->GetTypeInfoCount());
        return S_OK;
    case kLibGetTypeInfo: {
        if (FAILED(hr = in.U32(&index))) return hr;
        ComRef<ITypeInfo> info;
        if (FAILED(hr = library->GetTypeInfo(index, info.Receive()))) return hr;
        HRESULT written = out.Interface(info.Get(), IID_ITypeInfo);
        return FAILED(written) ? written : hr;
    }
    case kGetTypeInfoType: {
        if (FAILED(hr = in.U32(&index))) return hr;
        TYPEKIND kind = TKIND_ENUM;
        if (FAILED(hr = library->GetTypeInfoType(index, &kind))) return hr;
        out.U32((uint32_t)kind);
        return hr;
    }
    case kGetTypeInfoOfGuid: {
        GUID guid;
        if (FAILED(hr = in.Guid(&guid))) return hr;
        ComRef<ITypeInfo> info;
        if (FAILED(hr = library->GetTypeInfoOfGuid(guid, info.Receive()))) return hr;
        HRESULT written = out.Interface(info.Get(), IID_ITypeInfo);
        return FAILED(written) ? written : hr;
    }
    case kGetLibAttr: {
        TLIBATTR* attr = nullptr;
        if (FAILED(hr = library->GetLibAttr(&attr))) return hr;
        if (!attr) return E_FAIL;
        // Writing the attributes yields no result of its own, so the answer is the code from
        // GetLibAttr.
        WriteLibAttr(out, *attr);
        library->ReleaseTLibAttr(attr);
        return hr;
    }
    case kLibGetDocumentation:
        if (FAILED(hr = in.U32(&index))) return hr;
        return ServeDocumentation(in, out, [&](BSTR* name, BSTR* doc, DWORD* context, BSTR* file) {
            return library->GetDocumentation((INT)index, name, doc, context, file);
        });
    case kIsName: {
        Bstr name;
        uint32_t hash = 0;
        if (FAILED(hr = in.Bstr(name.Receive())) || FAILED(hr = in.U32(&hash))) return hr;
        if (!name) return E_INVALIDARG;
        BOOL found = FALSE;
        if (FAILED(hr = library->IsName(name.Get(), hash, &found))) return hr;
        out.U32(found ? 1 : 0);
        // IsName may have rewritten the string in place with the library's spelling, so this is
        // not always what the caller sent. It is sent whether or not the name was found, because
        // the proxy reads both fields each time.
        out.Bstr(name.Get());
        return hr;
    }
    case kFindName: {
        Bstr name;
        uint32_t hash = 0, wanted = 0;
        if (FAILED(hr = in.Bstr(name.Receive())) || FAILED(hr = in.U32(&hash)) || FAILED(hr = in.U32(&wanted)))
            return hr;
        if (!name) return E_INVALIDARG;
        // FindName counts in 16 bits. Without this check a request for 0x10000 would become 0 in
        // the cast below, and the object would be told of a different capacity than the vectors
        // have.
        if (wanted > 0xFFFF) return RPC_E_INVALID_DATA;
        // Sized to at least one element, so the object gets usable pointers even for a request of
        // 0. The nulls let the cleanup skip entries that were not filled.
        std::vector<ITypeInfo*> infos(wanted ? wanted : 1, nullptr);
        std::vector<MEMBERID> members(wanted ? wanted : 1, MEMBERID_NIL);
        USHORT found = (USHORT)wanted;
        hr = library->FindName(name.Get(), hash, infos.data(), members.data(), &found);
        // Drops the references that FindName returned on each way out, after the reply has been
        // written as well as on an error.
        auto releaseInfos = ScopeGuard([&] {
            for (ITypeInfo* info : infos)
                if (info) info->Release();
        });
        if (FAILED(hr)) return hr;
        if (found > wanted) return E_UNEXPECTED;
        out.U32(found);
        for (USHORT i = 0; i < found; ++i) {
            HRESULT written = out.Interface(infos[i], IID_ITypeInfo);
            if (FAILED(written)) {
                // Earlier pairs may already be in the reply when a later interface cannot be
                // written, so the reply is abandoned before the error is returned.
                out.Abandon();
                return written;
            }
            out.U32((uint32_t)members[i]);
        }
        return hr;
    }
    default:
        return RPC_E_INVALID_DATA;
    }
}

}  // namespace

// Pairs the proxy with its stub. The two must stay matched, since the stub casts its target
// straight to ITypeInfo and reads fields in the order this proxy writes them.
InterfaceMarshaler TypeInfoMarshaler()
{
    InterfaceMarshaler marshaler{MakeProxy<TypeInfoProxy>, TypeInfoStub};
    marshaler.asItselfInProcess = true;
    return marshaler;
}

// The same pairing for ITypeLib, whose stub casts its target to ITypeLib and uses the second set
// of slot numbers.
InterfaceMarshaler TypeLibMarshaler()
{
    InterfaceMarshaler marshaler{MakeProxy<TypeLibProxy>, TypeLibStub};
    marshaler.asItselfInProcess = true;
    return marshaler;
}

}  // namespace tarn::com
