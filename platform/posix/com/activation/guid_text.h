// Class identifiers as the registry and the runtime folder write them.
#pragma once

#include <string>

#include "base/types.h"

namespace tarn::com::activation {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(REFGUID guid);
// The braced form, either case; anything else is refused.
bool ParseGuidText(const std::string& text, GUID* guid);

}  // namespace tarn::com::activation
