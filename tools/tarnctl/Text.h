// Between the command line's 8-bit text (the ANSI code page, UTF-8 here) and COM's UTF-16.
#pragma once

#include <string>

#include "platform/system.h"

HRESULT ToWide(const std::string& text, std::u16string* wide);
// Characters that do not convert come out as '?', so that a report never fails on them.
std::string ToNarrow(const OLECHAR* wide, size_t length);
std::string ToNarrow(BSTR text);
