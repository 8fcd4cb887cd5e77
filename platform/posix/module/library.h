// Loaded modules and their exported functions (GetModuleHandleA, GetProcAddress).
//
// Our layer is linked into the executable, so the only "loaded module" is the registry
// library's name, Advapi32.dll, whose one exported function is RegDeleteKeyExA: code that
// looks that function up at run time finds it on both platforms.
#pragma once

#include "base/types.h"

typedef INT_PTR (*FARPROC)();

HMODULE GetModuleHandleA(LPCSTR moduleName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
