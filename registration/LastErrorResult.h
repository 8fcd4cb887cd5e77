// The thread's last Win32 error as an HRESULT.
#pragma once

#include "platform/system.h"

// 0 and negative codes pass unchanged; a positive code becomes 0x8007xxxx.
HRESULT LastErrorResult();
