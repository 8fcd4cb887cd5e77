/*
 * Creates one CLaunch on demand and answers every successful CreateInstance with a query on it.
 * Create builds the class object and its lock, and the first CreateInstance enters
 * CreateTheInstance under that lock. Two atomics carry the outcome: once an instance or a failure
 * is stored, later calls skip the lock. The class object's own reference to the instance goes with
 * its destructor.
 */
#include "launch/LaunchClassObject.h"

#include "launch/Launch.h"
#include "server/ComObjectCached.h"
#include "server/Module.h"
#include "server/TaskObject.h"

HRESULT CLaunchClassObject::Create(CreatorFunc, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    CLaunchClassObject* classObject = NewTaskObject<CLaunchClassObject>();
    if (!classObject) return E_OUTOFMEMORY;

    HRESULT hr = S_OK;
    classObject->m_lockReady = InitializeCriticalSectionEx(&classObject->m_creationLock, 0, 0) != FALSE;
    if (!classObject->m_lockReady) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        // A lock that failed must never be taken, even when the system left no error code.
        if (SUCCEEDED(hr)) hr = E_FAIL;
    }
    // The count starts at zero and this query takes the first reference, so after a failure there
    // is no reference to Release and the object is deleted directly.
    if (SUCCEEDED(hr)) hr = classObject->QueryInterface(iid, object);
    if (FAILED(hr)) DeleteTaskObject(classObject);
    return hr;
}

CLaunchClassObject::~CLaunchClassObject()
{
    if (IUnknown* instance = m_instance.exchange(nullptr)) instance->Release();
    // Create also deletes an object whose lock failed to initialize, and such a section must not
    // be deleted.
    if (m_lockReady) DeleteCriticalSection(&m_creationLock);
}

HRESULT CLaunchClassObject::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CLaunchClassObject::AddRef() { return ++m_refCount; }

ULONG CLaunchClassObject::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) DeleteTaskObject(this);
    return count;
}

void CLaunchClassObject::CreateTheInstance()
{
    auto* instance = NewTaskObject<CComObjectCached<CLaunch>>();
    if (!instance) {
        m_creationResult = E_OUTOFMEMORY;
        return;
    }
    IUnknown* identity = nullptr;
    const HRESULT hr = instance->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    m_creationResult = hr;
    if (FAILED(hr)) {
        DeleteTaskObject(instance);
        return;
    }
    // Published last, once the query has succeeded; the reference it took stays with the class
    // object.
    m_instance = identity;
}

HRESULT CLaunchClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (m_creationResult == S_OK && !m_instance) {
        auto held = tarn::EnterSection(m_creationLock);
        // A thread that waited for the lock finds the first one's instance or failure here and
        // creates nothing.
        if (m_creationResult == S_OK && !m_instance) CreateTheInstance();
    }
    const HRESULT creation = m_creationResult;
    if (creation != S_OK) return creation;
    return m_instance.load()->QueryInterface(iid, object);
}

HRESULT CLaunchClassObject::LockServer(BOOL lock)
{
    if (lock)
        g_pModule->LockModule();
    else
        g_pModule->UnlockModule();
    return S_OK;
}
