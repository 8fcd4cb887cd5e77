// Text for the type-library code: names compared the Automation way, and UTF-16 paths turned
// into the 8-bit text of files and of the registry (UTF-8, our process code page).
#pragma once

#include <string>

#include "base/types.h"

namespace tarn::typelib {

// Case-insensitive over ASCII and Latin-1, as names in libraries are.
bool SameName(const OLECHAR* name, const std::u16string& known);
std::string ToNarrow(const OLECHAR* text);
std::u16string ToWide(const std::string& text);

}  // namespace tarn::typelib
