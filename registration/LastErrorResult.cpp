/*
 * Wraps GetLastError, so call it before another API overwrites that code.
 */
#include "registration/LastErrorResult.h"

HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }
