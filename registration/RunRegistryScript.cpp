/*
 * Runs one registry script out of the executable's own resources. The registrar is filled with the
 * replacements first, since the script run at the end uses them.
 */
#include "registrar/RegObject.h"
#include "registration/ModulePath.h"
#include "registration/ModuleReplacements.h"
#include "server/ExeModule.h"
#include "server/ModuleRecords.h"

HRESULT CExeModule::PutModuleReplacements(IRegistrarBase* registrar) { return PutAppIdReplacement(registrar); }

HRESULT CExeModule::RunRegistryScript(UINT resourceId, bool doRegister)
{
    CRegObject registrar;
    HRESULT hr = PutModuleReplacements(&registrar);
    if (FAILED(hr)) return hr;

    char path[MAX_PATH];
    hr = ReadModulePath(ModuleInstance(), path);
    if (FAILED(hr)) return hr;
    OLECHAR widePath[MAX_PATH];
    if (!WidenPath(path, widePath)) return E_OUTOFMEMORY;

    // Quotes are doubled only in the copies made here; widePath stays plain because the calls
    // below open the file by it.
    hr = PutModulePathReplacements(&registrar, widePath);
    if (FAILED(hr)) return hr;

    if (doRegister) return registrar.RegisterScriptResource(widePath, resourceId, TARN_W("REGISTRY"));
    return registrar.UnregisterScriptResource(widePath, resourceId, TARN_W("REGISTRY"));
}
