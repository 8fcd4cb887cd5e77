// GUIDs as text, the way the registry, type libraries and the runtime folder write them.
#pragma once

#include <string>

#include "base/types.h"

namespace tarn {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(REFGUID guid);
// The braced form, either case; anything else is refused.
bool ParseGuidText(const std::string& text, GUID* guid);

}  // namespace tarn
