// Stand-in for the registration sequence until it is built: every registration step answers
// E_NOTIMPL. Replace this file as a whole.
#include "launch/Launch.h"
#include "server/ExeModule.h"

HRESULT CExeModule::RunRegistryScript(UINT, bool) { return E_NOTIMPL; }
HRESULT CExeModule::RegisterModule() { return E_NOTIMPL; }
HRESULT CExeModule::UnregisterModule() { return E_NOTIMPL; }
HRESULT CExeModule::PutModuleReplacements(IRegistrarBase*) { return E_NOTIMPL; }
HRESULT CLaunch::RunClassScript(BOOL) { return E_NOTIMPL; }
