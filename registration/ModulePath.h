// The executable's own path, as registration reads it: ANSI within MAX_PATH, and its UTF-16 form.
#pragma once

#include "platform/system.h"

// LastErrorResult when the path cannot be read; 0x8007007A when it fills the whole buffer,
// since a cut path would name another file.
HRESULT ReadModulePath(HINSTANCE module, char (&path)[MAX_PATH]);

// Converts a path of fewer than MAX_PATH bytes in the system code page (CP_ACP), the one the
// path was read in; false when the conversion fails.
bool WidenPath(LPCSTR path, OLECHAR (&widePath)[MAX_PATH]);
