#include "registrar/RegObject.h"
#include "registration/EscapeSingleQuotes.h"
#include "registration/ModulePath.h"
#include "server/ExeModule.h"
#include "server/ModuleRecords.h"

namespace {

// A 259-byte path gives at most 518 units once every quote is doubled.
constexpr size_t kEscapedCapacity = 2 * (MAX_PATH - 1) + 2;
constexpr size_t kQuotedCapacity = kEscapedCapacity + 4;

}  // namespace

HRESULT CExeModule::PutModuleReplacements(IRegistrarBase* registrar)
{
    return registrar->PutReplacement(TARN_W("APPID"), TARN_W(""));
}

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

    // The path stands inside quoted script tokens, so its quotes are doubled; "Module" also
    // carries the double quotes that a command line needs around a path with blanks.
    OLECHAR escaped[kEscapedCapacity];
    EscapeSingleQuotes(escaped, kEscapedCapacity, widePath);
    OLECHAR quoted[kQuotedCapacity];
    size_t length = 0;
    quoted[length++] = OLECHAR('"');
    for (const OLECHAR* unit = escaped; *unit; ++unit) quoted[length++] = *unit;
    quoted[length++] = OLECHAR('"');
    quoted[length] = 0;

    hr = registrar.PutReplacement(TARN_W("Module"), quoted);
    if (FAILED(hr)) return hr;
    hr = registrar.PutReplacement(TARN_W("Module_Raw"), escaped);
    if (FAILED(hr)) return hr;

    if (doRegister) return registrar.RegisterScriptResource(widePath, resourceId, TARN_W("REGISTRY"));
    return registrar.UnregisterScriptResource(widePath, resourceId, TARN_W("REGISTRY"));
}
