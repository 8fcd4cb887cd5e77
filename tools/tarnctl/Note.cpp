/*
 * Implements the note that gets shared: a COM object holding a fixed text and the process id of
 * its creator. CreateNote loads the interface's type information from the executable, copies the
 * text and builds a CNote from both. Late-bound callers reach get_Text and get_Owner through
 * GetIDsOfNames and Invoke, which the type information answers, so no table of names or ids is
 * kept here.
 */
#include "Note.h"

#include <atomic>

#include <unistd.h>

#include "Text.h"
#include "platform/owners.h"

// Must equal the interface's id in the embedded type library, or GetTypeInfoOfGuid finds nothing
// and no note can be created.
const IID IID_INote = {0x17327890, 0x75E5, 0x4A6C, {0xBC, 0xD7, 0xC9, 0xFB, 0xB4, 0xA8, 0xDB, 0x89}};

namespace {

// The executable's own TYPELIB resource; nothing about the note is written to the store.
HRESULT LoadNoteTypeInfo(ITypeInfo** info)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return HRESULT_FROM_WIN32(GetLastError());
    std::u16string widePath;
    HRESULT hr = ToWide(path, &widePath);
    if (FAILED(hr)) return hr;
    tarn::ComRef<ITypeLib> library;
    hr = LoadTypeLib(widePath.c_str(), library.Receive());
    if (FAILED(hr)) return hr;
    return library->GetTypeInfoOfGuid(IID_INote, info);
}

class CNote final : public INote {
public:
    // Takes over text, which the destructor frees.
    CNote(BSTR text, ITypeInfo* info) : m_text(text), m_info(info) {}
    ~CNote() { SysFreeString(m_text); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_INote) return E_NOINTERFACE;
        *object = static_cast<INote*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because the member is gone after the delete.
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        if (index != 0) return DISP_E_BADINDEX;
        if (!info) return E_POINTER;
        // The caller gets a reference of its own to release.
        m_info->AddRef();
        *info = m_info.Get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return m_info->GetIDsOfNames(names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argumentError) override
    {
        // The type information calls through the vtable it describes, so it must be given the
        // INote pointer.
        return m_info->Invoke(static_cast<INote*>(this), member, flags, params, result, exception, argumentError);
    }

    HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override
    {
        if (!text) return E_POINTER;
        *text = SysAllocStringLen(m_text, SysStringLen(m_text));
        // A null result counts as out of memory only when there was a text to copy. Copying by
        // length, not up to a NUL, keeps embedded NULs.
        return *text || !m_text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_Owner(LONG* owner) override
    {
        if (!owner) return E_POINTER;
        *owner = static_cast<LONG>(m_owner);
        return S_OK;
    }

private:
    // Starts at 1 for the reference that CreateNote hands to its caller.
    std::atomic<ULONG> m_references{1};
    BSTR m_text;
    tarn::ComRef<ITypeInfo> m_info;
    // Taken when the note is built, so a client in another process reads the creator's id and not
    // its own.
    const pid_t m_owner = getpid();
};

}  // namespace

HRESULT CreateNote(const std::string& text, INote** note)
{
    if (!note) return E_POINTER;
    *note = nullptr;
    tarn::ComRef<ITypeInfo> info;
    HRESULT hr = LoadNoteTypeInfo(info.Receive());
    if (FAILED(hr)) return hr;
    std::u16string wide;
    hr = ToWide(text, &wide);
    if (FAILED(hr)) return hr;
    BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!copy) return E_OUTOFMEMORY;
    *note = new (std::nothrow) CNote(copy, info.Detach());
    if (*note) return S_OK;
    // No CNote was built to own the copy, so it is freed here.
    SysFreeString(copy);
    return E_OUTOFMEMORY;
}
