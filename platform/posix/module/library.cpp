#include "module/library.h"

#include <cstring>
#include <strings.h>

#include "registry/registry.h"

namespace {

// The one module that is "loaded": its handle only needs to be distinct and non-null.
HINSTANCE__ g_advapi32;

bool IsAdvapi32(LPCSTR name)
{
    // Windows adds ".dll" to a name without an extension.
    return strcasecmp(name, "advapi32.dll") == 0 || strcasecmp(name, "advapi32") == 0;
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
    if (moduleName && IsAdvapi32(moduleName)) return &g_advapi32;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (module != &g_advapi32) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A "name" below 0x10000 is an ordinal; we export none. Export names are case-sensitive.
    if ((ULONG_PTR)procName < 0x10000 || std::strcmp(procName, "RegDeleteKeyExA") != 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RegDeleteKeyExA));
}
