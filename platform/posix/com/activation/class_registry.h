// What the registry store says about classes: their local server's command line, their ProgIDs.
#pragma once

#include <string>

#include "base/types.h"

namespace tarn::com::activation {

// The default value (a string) of HKEY_CLASSES_ROOT\`subKey`; a Win32 code.
LONG ReadClassesText(const std::string& subKey, std::string* text);
// HKCR\CLSID\{clsid}\LocalServer32; REGDB_E_CLASSNOTREG when the class has none.
HRESULT LocalServerCommand(REFCLSID clsid, std::string* command);

}  // namespace tarn::com::activation
