/*
 * Reads a property by name in two calls, name to id and then id to value, and looks after the
 * exception record that the second may fill in.
 */
#include "LateBound.h"

ExceptionRecord::~ExceptionRecord()
{
    SysFreeString(m_record.bstrSource);
    SysFreeString(m_record.bstrDescription);
    SysFreeString(m_record.bstrHelpFile);
}

const EXCEPINFO& ExceptionRecord::Filled()
{
    if (auto fill = m_record.pfnDeferredFillIn) {
        // Cleared first, so a second Filled does not run the callback again and overwrite texts
        // still to be freed.
        m_record.pfnDeferredFillIn = nullptr;
        fill(&m_record);
    }
    return m_record;
}

HRESULT GetProperty(IDispatch* object, const OLECHAR* name, VARIANT* value, ExceptionRecord* exception)
{
    DISPID member = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
    if (FAILED(hr)) return hr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    UINT argumentError = 0;
    return object->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value,
                          exception->Get(), &argumentError);
}
