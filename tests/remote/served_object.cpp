/*
 * Runs one COM object on a thread of its own, so that clients elsewhere reach it through calls
 * that cross into that thread. The apartment's thread makes the object, registers a factory that
 * hands out that single instance, then pumps messages until it is told to quit. Methods that start
 * with Called() record the thread they ran on, which lets a test prove that calls were carried to
 * the owner.
 */
#include "served_object.h"

#include "launch/Identifiers.h"
#include "tests/support/class_factory.h"

// {9C3E1F60-4A2B-4D7C-8E15-6B0A9D2C7F41}
const IID IID_ICounter = {0x9C3E1F60, 0x4A2B, 0x4D7C, {0x8E, 0x15, 0x6B, 0x0A, 0x9D, 0x2C, 0x7F, 0x41}};
// {9C3E1F60-4A2B-4D7C-8E15-6B0A9D2C7F42}
const IID IID_IScaled = {0x9C3E1F60, 0x4A2B, 0x4D7C, {0x8E, 0x15, 0x6B, 0x0A, 0x9D, 0x2C, 0x7F, 0x42}};
// {9C3E1F60-4A2B-4D7C-8E15-6B0A9D2C7F43}
const IID IID_IWide = {0x9C3E1F60, 0x4A2B, 0x4D7C, {0x8E, 0x15, 0x6B, 0x0A, 0x9D, 0x2C, 0x7F, 0x43}};
// {4F7A2C18-6D3E-4B91-A5C0-8E2D1F6B9A37}
const CLSID CLSID_Served = {0x4F7A2C18, 0x6D3E, 0x4B91, {0xA5, 0xC0, 0x8E, 0x2D, 0x1F, 0x6B, 0x9A, 0x37}};

void ServedObject::Called()
{
    m_lastCall = GetCurrentThreadId();
    if (m_lastCall != m_owner) ++m_strays;
}

HRESULT ServedObject::QueryInterface(REFIID riid, void** object)
{
    Called();
    if (!object) return E_POINTER;
    *object = nullptr;
    // ILaunch and ICounter each bring an IUnknown base, so IUnknown is answered through ILaunch
    // alone, giving the object one identity pointer.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ILaunch) {
        *object = static_cast<ILaunch*>(this);
    } else if (riid == IID_ICounter) {
        *object = static_cast<ICounter*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG ServedObject::AddRef()
{
    Called();
    return ++m_references;
}

ULONG ServedObject::Release()
{
    Called();
    // The count is kept in a local because the members are gone after delete this.
    ULONG left = --m_references;
    if (left == 0) {
        if (m_launcher) m_launcher->Release();
        delete this;
    }
    return left;
}

HRESULT ServedObject::GetTypeInfoCount(UINT* count)
{
    Called();
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ServedObject::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    // GetTypeInfoCount reports zero, so no index can be valid.
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT ServedObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT ServedObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT ServedObject::get_Launcher(IUnknown** value)
{
    Called();
    if (!value) return E_POINTER;
    *value = m_launcher;
    if (m_launcher) {
        m_launcher->AddRef();
        return S_OK;
    }
    // The failure carries an error object with source and description, set on the serving thread.
    // The code below is returned even if building that object fails.
    ICreateErrorInfo* builder = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&builder))) {
        builder->SetGUID(IID_ILaunch);
        builder->SetSource(const_cast<LPOLESTR>(TARN_W("ILaunch")));
        builder->SetDescription(const_cast<LPOLESTR>(TARN_W("Failed to load Orvane")));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            info->Release();
        }
        builder->Release();
    }
    return (HRESULT)0x800A0001;
}

HRESULT ServedObject::put_Launcher(IUnknown* value)
{
    Called();
    // The new value is referenced before the old one is released, so storing the same object again
    // cannot destroy it in between.
    if (value) value->AddRef();
    if (m_launcher) m_launcher->Release();
    m_launcher = value;
    return S_OK;
}

// The unsigned b is added as a LONG, so 0xFFFFFFFF counts as -1. The echo copies the text by its
// stored length, and a null text gives a null echo.
HRESULT ServedObject::Add(LONG a, ULONG b, VARIANT_BOOL negate, BSTR text, LONG* sum, BSTR* echo)
{
    Called();
    if (!sum || !echo) return E_POINTER;
    *sum = negate ? -(a + (LONG)b) : a + (LONG)b;
    *echo = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return S_OK;
}

HRESULT ServedObject::Flag(VARIANT_BOOL value, VARIANT_BOOL* same)
{
    Called();
    if (!same) return E_POINTER;
    *same = value;
    return S_OK;
}

namespace {

// Each CreateInstance is one more reference to the same object, not a new one. The pointer held
// here is not counted, so the object must outlive the registration.
class ServedFactory final : public TestClassFactory {
public:
    explicit ServedFactory(ServedObject* object) : m_object(object) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return m_object->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ServedObject* m_object;
};

}  // namespace

ServedApartment::ServedApartment()
{
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    m_thread = std::thread([this, &ready] { Run(&ready); });
    // Run has filled in the thread id, the object and the registration result by the time this
    // returns.
    started.wait();
}

ServedApartment::~ServedApartment()
{
    // WM_QUIT makes GetMessageA return 0, which ends the loop in Run and starts its cleanup.
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

void ServedApartment::Run(std::promise<void>* ready)
{
    m_threadId = GetCurrentThreadId();
    CoInitialize(nullptr);
    m_object = new ServedObject;
    auto* factory = new ServedFactory(m_object);
    DWORD cookie = 0;
    m_registered = CoRegisterClassObject(CLSID_Served, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
    // Signalled even when registration failed, so the constructor does not hang and Ready() can
    // report it.
    ready->set_value();
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    // Revoked first, because the factory still points at the object. The release then drops the
    // reference the object was born with, on its own thread.
    if (cookie) CoRevokeClassObject(cookie);
    m_object->Release();
    CoUninitialize();
}
