/*
 * Provides a test object with a dual interface, the factory that shares one instance of it, the
 * proxy and stub that carry its calls between apartments, and a server thread that publishes it. A
 * remote call goes from the proxy, by method number, to the stub, which calls the widget on the
 * thread that made it. Widget, factory and server share one atomic lock counter that the server
 * owns. The server's two events order its start: one reports that registration was tried, the
 * other lets the message loop begin.
 */
#include "widget.h"

#include <cstring>
#include <new>

#include "tests/support/class_factory.h"

// {0E9B6C51-7A43-4D2E-8F10-3B5C9D7E6A21}
const IID IID_ITestWidget = {0x0E9B6C51, 0x7A43, 0x4D2E, {0x8F, 0x10, 0x3B, 0x5C, 0x9D, 0x7E, 0x6A, 0x21}};
// {2A7D4E90-1B6C-4F85-9E23-58C0A1D7B364}
const IID IID_ITestUnmarshalled = {0x2A7D4E90, 0x1B6C, 0x4F85, {0x9E, 0x23, 0x58, 0xC0, 0xA1, 0xD7, 0xB3, 0x64}};
// {6C2F8A14-95B7-4E3D-A0C6-7D1E2B9F3C48}
const CLSID CLSID_TestWidget = {0x6C2F8A14, 0x95B7, 0x4E3D, {0xA0, 0xC6, 0x7D, 0x1E, 0x2B, 0x9F, 0x3C, 0x48}};

namespace {

using tarn::com::CallReader;
using tarn::com::CallWriter;

// A null name becomes an empty string, which matches no member.
std::u16string Name(LPOLESTR name) { return name ? std::u16string(name) : std::u16string(); }

// A widget must only ever be touched on the thread that made it.
class Widget final : public ITestWidget, public ISupportErrorInfo {
public:
    explicit Widget(std::atomic<LONG>* locks) : m_owner(GetCurrentThreadId()), m_locks(locks) {}

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        Check();
        if (!object) return E_POINTER;
        *object = nullptr;
        // Asking for IUnknown or ITestWidget gives the same pointer, which keeps the object's COM
        // identity stable. The cast names one base because both bases derive from IUnknown.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITestWidget || riid == IID_ITestUnmarshalled) {
            *object = static_cast<ITestWidget*>(this);
        } else if (riid == IID_ISupportErrorInfo) {
            *object = static_cast<ISupportErrorInfo*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override
    {
        Check();
        // The factory holds the first reference, so the step from 1 to 2 means the first outside
        // user and the step back to 1 the last one leaving. With counts 1, 2, 3, 2, 1 the lock
        // counter reads 0, 1, 1, 1, 0.
        if (++m_references == 2) ++*m_locks;
        return m_references;
    }
    ULONG Release() override
    {
        Check();
        // Kept in a local because the member is gone once the object deletes itself.
        ULONG left = --m_references;
        if (left == 1) --*m_locks;
        if (left == 0) delete this;
        return left;
    }

    // S_OK tells callers that failures of ITestWidget methods may come with an error object, as
    // get_Item's does.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_ITestWidget ? S_OK : S_FALSE; }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    // Looks up every name even after a miss: for "Item" and "Other" the ids are 1 and
    // DISPID_UNKNOWN, and the call as a whole returns DISP_E_UNKNOWNNAME.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            std::u16string name = Name(names[i]);
            ids[i] = name == u"Item" ? 1 : name == u"CallThread" ? 2 : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    // Maps the ids from GetIDsOfNames to the property methods. A read without a place for the
    // result, or a write without exactly one argument, ends as DISP_E_MEMBERNOTFOUND.
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        if (member == 2 && (flags & DISPATCH_PROPERTYGET) && result) {
            result->vt = VT_UI4;
            return get_CallThread(&result->ulVal);
        }
        if (member == 1 && (flags & DISPATCH_PROPERTYPUT) && params && params->cArgs == 1) {
            VARIANT& value = params->rgvarg[0];
            // Both accepted types hold an interface pointer in the same union, and IDispatch
            // derives from IUnknown, so punkVal can be read for either.
            if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
            return put_Item(value.punkVal);
        }
        if (member == 1 && (flags & DISPATCH_PROPERTYGET) && result) {
            // Fetched into a local so that `result` stays untouched on failure. The reference that
            // get_Item added passes to the caller inside the variant.
            IUnknown* item = nullptr;
            HRESULT hr = get_Item(&item);
            if (FAILED(hr)) return hr;
            result->vt = VT_UNKNOWN;
            result->punkVal = item;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT get_Item(IUnknown** value) override
    {
        Check();
        if (!value) return E_POINTER;
        *value = m_item;
        if (m_item) {
            m_item->AddRef();
            return S_OK;
        }
        // The error object is an extra: if building it fails, the same result is still returned.
        // SetErrorInfo keeps its own reference, so the local ones are released.
        ICreateErrorInfo* builder = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&builder))) {
            builder->SetDescription(const_cast<LPOLESTR>(u"Nothing stored"));
            builder->SetSource(const_cast<LPOLESTR>(u"ITestWidget"));
            builder->SetGUID(IID_ITestWidget);
            IErrorInfo* info = nullptr;
            if (SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                SetErrorInfo(0, info);
                info->Release();
            }
            builder->Release();
        }
        return (HRESULT)0x800A0001;
    }
    HRESULT put_Item(IUnknown* value) override
    {
        Check();
        if (value == m_item) return S_OK;
        // The new item gains its reference and is stored before the old one is released, so a
        // destructor that calls back in finds the new item. A null value just empties the slot.
        if (value) value->AddRef();
        IUnknown* old = m_item;
        m_item = value;
        if (old) old->Release();
        return S_OK;
    }
    // Leaves out the thread check and reports the thread the call really runs on, which lets a
    // test see where a marshaled call arrived.
    HRESULT get_CallThread(DWORD* id) override
    {
        if (!id) return E_POINTER;
        *id = GetCurrentThreadId();
        return S_OK;
    }

private:
    // Private, so that Release is the way to destroy a widget.
    ~Widget()
    {
        if (m_item) m_item->Release();
    }
    // A call on the wrong thread is the fault these tests look for.
    void Check() const
    {
        // Ends the whole process, so a misdirected call cannot pass as an ordinary failed result.
        if (GetCurrentThreadId() != m_owner) std::abort();
    }

    DWORD m_owner;
    std::atomic<LONG>* m_locks;
    ULONG m_references = 0;
    IUnknown* m_item = nullptr;
};

// Hands out one shared widget, made on first request.
class WidgetFactory final : public TestClassFactory {
public:
    explicit WidgetFactory(std::atomic<LONG>* locks) : m_locks(locks) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The widget belongs to the thread of the first request, not to the one that built the
        // factory. Later requests must come on that same thread or its check aborts.
        if (!m_widget) {
            m_widget = new Widget(m_locks);
            m_widget->AddRef();
        }
        return m_widget->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        // Explicit locks and outside use of the widget go into the same counter.
        lock ? ++*m_locks : --*m_locks;
        return S_OK;
    }

private:
    ~WidgetFactory() override
    {
        // The factory's last release must also happen on the widget's thread. When no outside
        // references remain, this one destroys the widget.
        if (m_widget) m_widget->Release();
    }
    std::atomic<LONG>* m_locks;
    Widget* m_widget = nullptr;
};

// Methods 7 to 9 follow the seven slots of IDispatch and must agree with the cases in WidgetStub.
// The first function given to Call writes the arguments and the second reads the results; both
// sides must use the same types in the same order.
class WidgetProxy : public tarn::com::DispatchProxy<ITestWidget> {
public:
    using DispatchProxy::DispatchProxy;

    HRESULT get_Item(IUnknown** value) override
    {
        if (!value) return E_POINTER;
        *value = nullptr;
        return Call(7, nullptr, [&](CallReader& out) { return out.Interface(IID_IUnknown, (void**)value); });
    }
    HRESULT put_Item(IUnknown* value) override
    {
        return Call(8, [&](CallWriter& in) { return in.Interface(value, IID_IUnknown); }, nullptr);
    }
    HRESULT get_CallThread(DWORD* id) override
    {
        if (!id) return E_POINTER;
        return Call(9, nullptr, [&](CallReader& out) { return out.U32(id); });
    }
};

// Unpacks a call, runs it on the real widget and writes results only when it succeeded. Method
// numbers not handled here go to the shared IDispatch stub.
HRESULT WidgetStub(IUnknown* target, uint32_t method, CallReader& in, CallWriter& out)
{
    auto* widget = static_cast<ITestWidget*>(target);
    HRESULT hr;
    switch (method) {
    case 7: {
        IUnknown* value = nullptr;
        hr = widget->get_Item(&value);
        if (SUCCEEDED(hr)) hr = out.Interface(value, IID_IUnknown);
        // The reference from get_Item was for this function alone and ends here whether or not
        // writing succeeded.
        if (value) value->Release();
        return hr;
    }
    case 8: {
        IUnknown* value = nullptr;
        if (FAILED(hr = in.Interface(IID_IUnknown, (void**)&value))) return hr;
        hr = widget->put_Item(value);
        // put_Item took its own reference, so the one from unpacking is dropped.
        if (value) value->Release();
        return hr;
    }
    case 9: {
        DWORD id = 0;
        hr = widget->get_CallThread(&id);
        if (SUCCEEDED(hr)) out.U32(id);
        return hr;
    }
    default:
        return tarn::com::InvokeDispatchStub(target, method, in, out);
    }
}

}  // namespace

void RegisterWidgetMarshaler()
{
    tarn::com::RegisterInterfaceMarshaler(IID_ITestWidget,
                                          {tarn::com::MakeProxy<WidgetProxy>, WidgetStub});
}

IClassFactory* MakeWidgetFactory(std::atomic<LONG>* locks) { return new WidgetFactory(locks); }

// Both events are manual-reset, so once set they stay set. `m_go` starts set unless `holdLoop` is
// given. The thread starts last because Run uses the flags, events and counter, and the wait makes
// RegisterResult meaningful on return, unless kPatience runs out first.
WidgetServer::WidgetServer(DWORD flags, bool holdLoop)
    : m_flags(flags),
      m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_go(CreateEventA(nullptr, TRUE, !holdLoop, nullptr)),
      m_locks(new std::atomic<LONG>(0))
{
    RegisterWidgetMarshaler();
    m_thread = CreateThread(nullptr, 0, Run, this, 0, &m_threadId);
    WaitForSingleObject(m_ready, kPatience);
}

WidgetServer::~WidgetServer()
{
    // The thread has to end before the events and the counter it uses are destroyed.
    Stop();
    CloseHandle(m_ready);
    CloseHandle(m_go);
    delete m_locks;
}

// Can be called again, as the destructor does after an explicit stop. A held thread is let go
// first, so that it reaches the loop where WM_QUIT ends it.
void WidgetServer::Stop()
{
    if (!m_thread) return;
    SetEvent(m_go);
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread, kPatience);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

DWORD WINAPI WidgetServer::Run(LPVOID parameter)
{
    auto* self = static_cast<WidgetServer*>(parameter);
    CoInitialize(nullptr);
    auto* factory = new WidgetFactory(self->m_locks);
    DWORD cookie = 0;
    // Stored before `m_ready` is set, so the constructing thread sees the final value after its
    // wait.
    self->m_registered = CoRegisterClassObject(CLSID_TestWidget, factory, CLSCTX_LOCAL_SERVER, self->m_flags, &cookie);
    // Gives up this thread's own reference; after a successful registration the class table keeps
    // the factory alive.
    factory->Release();
    SetEvent(self->m_ready);
    // While held here the class is registered but no messages are dispatched, so incoming calls
    // stay pending.
    WaitForSingleObject(self->m_go, kPatience);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    // The cookie stays 0 after a failed registration. Revoking on this thread lets go of the
    // factory where its widget was made, as the widget's check demands.
    if (cookie) CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
