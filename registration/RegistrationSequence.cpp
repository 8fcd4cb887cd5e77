/*
 * Registers or unregisters the server through its class table first, then its type library, which
 * is reached only when the whole walk succeeded. CLaunch's table function leads back into the
 * module, which runs the IDR_LAUNCH script.
 */
#include "launch/Launch.h"
#include "registration/ModuleTypeLibrary.h"
#include "resources/resource.h"
#include "server/ExeModule.h"
#include "server/ModuleRecords.h"

namespace {

// Every class in table order; the first failure stops the walk and leaves the rest alone.
HRESULT UpdateClasses(const ClassTableEntry* entry, BOOL doRegister)
{
    for (; entry && entry->classId; ++entry) {
        // A missing function skips just this class; a null classId is what ends the table.
        if (!entry->updateRegistry) continue;
        HRESULT hr = entry->updateRegistry(doRegister);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT CExeModule::RegisterModule()
{
    HRESULT hr = UpdateClasses(m_classTable, TRUE);
    if (FAILED(hr)) return hr;
    return RegisterModuleTypeLibrary(TypeLibraryInstance());
}

HRESULT CExeModule::UnregisterModule()
{
    HRESULT hr = UpdateClasses(m_classTable, FALSE);
    if (FAILED(hr)) return hr;
    return UnregisterModuleTypeLibrary(TypeLibraryInstance());
}

HRESULT CLaunch::RunClassScript(BOOL doRegister) { return TheModule().RunRegistryScript(IDR_LAUNCH, doRegister != FALSE); }
