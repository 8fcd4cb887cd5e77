// The type information of one interface of a registered type library, loaded on first use and
// kept until the module's termination callbacks run.
#pragma once

#include <atomic>

#include "platform/system.h"

class CTypeInfoHolder {
public:
    CTypeInfoHolder(const IID* iid, const GUID* libid, WORD major, WORD minor);
    CTypeInfoHolder(const CTypeInfoHolder&) = delete;
    CTypeInfoHolder& operator=(const CTypeInfoHolder&) = delete;

    // With one added reference for the caller.
    HRESULT GetTypeInfo(LCID locale, ITypeInfo** typeInfo);
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, LCID locale, DISPID* ids);
    HRESULT Invoke(IDispatch* instance, DISPID member, LCID locale, WORD flags, DISPPARAMS* parameters,
                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

private:
    // The holder's own reference; null when the load failed.
    HRESULT Load(LCID locale, ITypeInfo** borrowed);
    static void Forget(void* holder);

    const IID* m_iid;
    const GUID* m_libid;
    WORD m_major;
    WORD m_minor;
    std::atomic<ITypeInfo*> m_typeInfo{nullptr};
};
