/*
 * Collects the replacement pairs for the placeholders of a script: each name is converted to ANSI,
 * each value stays wide, and both go into m_replacements, which ResetReplacements empties.
 */
#include "registrar/RegObject.h"

#include "registrar/AnsiText.h"

STDMETHODIMP CRegObject::QueryInterface(REFIID, void** object)
{
    if (object) *object = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) CRegObject::AddRef() { return 1; }

STDMETHODIMP_(ULONG) CRegObject::Release() { return 0; }

STDMETHODIMP CRegObject::PutReplacement(LPCOLESTR name, LPCOLESTR value)
{
    if (!name || !value) return E_INVALIDARG;
    CAnsiText ansiName(name);
    if (!ansiName.Text()) return E_OUTOFMEMORY;
    return m_replacements.Insert(ansiName.Text(), value) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRegObject::PutPathReplacement(LPCOLESTR name, LPCOLESTR value)
{
    if (!name || !value) return E_INVALIDARG;
    CAnsiText ansiName(name);
    if (!ansiName.Text()) return E_OUTOFMEMORY;
    // Insert's default is CP_THREAD_ACP, so the code page has to be named here; Find hands it back
    // with the value.
    return m_replacements.Insert(ansiName.Text(), value, CP_ACP) ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CRegObject::ResetReplacements()
{
    m_replacements.Clear();
    return S_OK;
}
