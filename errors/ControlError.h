// Failures that the program describes itself carry facility FACILITY_CONTROL and a 16-bit code.
#pragma once

#include "platform/system.h"

inline HRESULT ControlError(DWORD code)
{
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, code & 0xFFFF);
}

// Locale and language "user default", as the error functions and the type information ask for it.
constexpr LCID kUserDefaultLocale = 0x0400;
constexpr DWORD kUserDefaultLanguage = 0x0400;
