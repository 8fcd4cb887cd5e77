// The registrar: the replacement values of one registration run, and the entry points that
// load a script resource and run it.
#pragma once

#include "platform/system.h"
#include "registrar/IRegistrarBase.h"
#include "registrar/ReplacementMap.h"

class CRegObject : public IRegistrarBase {
public:
    CRegObject() = default;
    virtual ~CRegObject() = default;
    CRegObject(const CRegObject&) = delete;
    CRegObject& operator=(const CRegObject&) = delete;

    // Owners keep this object on their stack for one run: it hands out no interfaces and
    // counts no references.
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(PutReplacement)(LPCOLESTR name, LPCOLESTR value) override;
    STDMETHOD(ResetReplacements)() override;
    // A replacement whose value is a file path read in the system code page (such as the
    // module's own path): it goes back into the script in that code page, not the thread's,
    // so that the bytes written are the bytes the system gave.
    HRESULT PutPathReplacement(LPCOLESTR name, LPCOLESTR value);

    // Running a REGISTRY resource of a module file (defined with the registration sequence).
    HRESULT RegisterScriptResource(LPCOLESTR modulePath, UINT resourceId, LPCOLESTR type);
    HRESULT UnregisterScriptResource(LPCOLESTR modulePath, UINT resourceId, LPCOLESTR type);
    HRESULT RunScriptResource(LPCOLESTR modulePath, LPCSTR resourceName, LPCSTR type, BOOL doRegister);

    const CReplacementMap& Replacements() const { return m_replacements; }

private:
    CReplacementMap m_replacements;
};
