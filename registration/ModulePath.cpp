#include "registration/ModulePath.h"

#include "registration/LastErrorResult.h"

HRESULT ReadModulePath(HINSTANCE module, char (&path)[MAX_PATH])
{
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0) return LastErrorResult();
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

bool WidenPath(LPCSTR path, OLECHAR (&widePath)[MAX_PATH])
{
    // GetModuleFileNameA answers in the system code page, whatever the thread formats in.
    // Every byte gives at most one unit, so a path that fit MAX_PATH bytes fits here too.
    return MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) != 0;
}
