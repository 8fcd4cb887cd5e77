/*
 * Answers type information queries from one cached ITypeInfo. Load fetches it from the registered
 * type library on first need, under the module lock; later calls get the same pointer without
 * locking. The holder keeps that reference until Forget, registered as a termination callback,
 * releases it.
 */
#include "server/TypeInfoHolder.h"

#include "platform/owners.h"
#include "server/Module.h"

CTypeInfoHolder::CTypeInfoHolder(const IID* iid, const GUID* libid, WORD major, WORD minor)
    : m_iid(iid), m_libid(libid), m_major(major), m_minor(minor)
{
}

HRESULT CTypeInfoHolder::Load(LCID locale, ITypeInfo** borrowed)
{
    *borrowed = m_typeInfo.load();
    if (*borrowed) return S_OK;

    CModule* module = g_pModule;
    if (!module || !module->HasModuleLock()) return E_UNEXPECTED;
    auto held = tarn::EnterSection(module->m_moduleLock);
    HRESULT hr = S_OK;
    // Another thread may have loaded it during the wait for the lock; loading again would leak its
    // reference.
    if (!m_typeInfo.load()) {
        tarn::ComRef<ITypeLib> library;
        tarn::ComRef<ITypeInfo> typeInfo;
        // Only the first successful load's locale counts; a failure leaves the slot null, so the
        // next call tries again.
        hr = LoadRegTypeLib(*m_libid, m_major, m_minor, locale, library.Receive());
        if (SUCCEEDED(hr)) hr = library->GetTypeInfoOfGuid(*m_iid, typeInfo.Receive());
        if (SUCCEEDED(hr)) {
            m_typeInfo = typeInfo.Detach();
            AddTermCallback(&CTypeInfoHolder::Forget, this);
        }
    }
    *borrowed = m_typeInfo.load();
    return hr;
}

void CTypeInfoHolder::Forget(void* holder)
{
    // Emptying the slot before the release means a repeated run finds null and releases nothing.
    if (ITypeInfo* typeInfo = static_cast<CTypeInfoHolder*>(holder)->m_typeInfo.exchange(nullptr))
        typeInfo->Release();
}

HRESULT CTypeInfoHolder::GetTypeInfo(LCID locale, ITypeInfo** typeInfo)
{
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    ITypeInfo* borrowed = nullptr;
    HRESULT hr = Load(locale, &borrowed);
    if (FAILED(hr)) return hr;
    borrowed->AddRef();
    *typeInfo = borrowed;
    return S_OK;
}

HRESULT CTypeInfoHolder::GetIDsOfNames(LPOLESTR* names, UINT count, LCID locale, DISPID* ids)
{
    ITypeInfo* borrowed = nullptr;
    HRESULT hr = Load(locale, &borrowed);
    if (FAILED(hr)) return hr;
    return borrowed->GetIDsOfNames(names, count, ids);
}

HRESULT CTypeInfoHolder::Invoke(IDispatch* instance, DISPID member, LCID locale, WORD flags,
                                DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                UINT* argumentError)
{
    ITypeInfo* borrowed = nullptr;
    HRESULT hr = Load(locale, &borrowed);
    if (FAILED(hr)) return hr;
    // Borrowed without AddRef, so the termination callbacks must not run during this call.
    return borrowed->Invoke(instance, member, flags, parameters, result, exception, argumentError);
}
