/*
 * Builds error objects and passes them from a failing method to its caller through a slot that
 * each thread has for itself. A method gets an object from CreateErrorInfo, fills it through
 * ICreateErrorInfo, queries it for IErrorInfo and hands that to SetErrorInfo; the caller collects
 * it with GetErrorInfo. The slot owns one reference to the object it holds.
 */
#include <atomic>
#include <new>
#include <string>

#include "base/faults.h"
#include "base/ref_counted.h"
#include "oleauto/oleauto.h"

namespace {

// The error object and its builder: one object answering both interfaces.
class ErrorObject final : public tarn::RefCounted<ErrorObject, ICreateErrorInfo, IErrorInfo> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        // The object has two interface bases, each with its own IUnknown, so IUnknown must always
        // be answered through the same one: COM compares these pointers to tell whether two
        // interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_ICreateErrorInfo) {
            *object = static_cast<ICreateErrorInfo*>(this);
        } else if (riid == IID_IErrorInfo) {
            *object = static_cast<IErrorInfo*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR source) override { return Store(source_, source); }
    HRESULT SetDescription(LPOLESTR description) override { return Store(description_, description); }
    HRESULT SetHelpFile(LPOLESTR helpFile) override { return Store(helpFile_, helpFile); }
    HRESULT SetHelpContext(DWORD helpContext) override
    {
        helpContext_ = helpContext;
        return S_OK;
    }

    HRESULT GetGUID(GUID* guid) override
    {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return Load(source_, source); }
    HRESULT GetDescription(BSTR* description) override { return Load(description_, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return Load(helpFile_, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override
    {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = helpContext_;
        return S_OK;
    }

private:
    // A text that was never set reads back as a null BSTR.
    struct Text {
        bool set = false;
        std::u16string value;
    };

    static HRESULT Store(Text& field, LPOLESTR text)
    {
        try {
            field.value = text ? text : u"";
            // Set after the copy, so a failed allocation leaves the flag as it was. A null text
            // counts as not set, while an empty one counts as set.
            field.set = text != nullptr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    static HRESULT Load(const Text& field, BSTR* out)
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        // An unset text succeeds with a null BSTR; a set but empty one goes on and yields an
        // allocated BSTR of length 0. The caller frees the result with SysFreeString.
        if (!field.set) return S_OK;
        *out = SysAllocStringLen(field.value.data(), (UINT)field.value.size());
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    GUID guid_ = GUID_NULL;
    Text source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError()
    {
        if (info) info->Release();
    }
};
thread_local ThreadError t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** builder)
{
    if (!builder) return E_INVALIDARG;
    *builder = nullptr;
    uint32_t code;
    // The planned code is returned directly as the HRESULT, with the caller's pointer already
    // cleared.
    if (tarn::faults::Take(tarn::faults::Point::CreateErrorInfo, &code)) return (HRESULT)code;
    ErrorObject* object = new (std::nothrow) ErrorObject;
    if (!object) return E_OUTOFMEMORY;
    *builder = object;
    return S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info)
{
    if (reserved != 0) return E_INVALIDARG;
    // The new reference is taken before the old one is dropped, so setting the object that is
    // already in the slot cannot destroy it. A null info just empties the slot.
    if (info) info->AddRef();
    IErrorInfo* old = t_error.info;
    t_error.info = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info)
{
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    *info = t_error.info;
    // The slot's reference moves to the caller without an AddRef. Clearing the slot keeps
    // ThreadError from releasing it a second time, and makes the next call return S_FALSE unless a
    // new object is set.
    t_error.info = nullptr;
    return *info ? S_OK : S_FALSE;
}
