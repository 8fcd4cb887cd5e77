// Registry access for type-library registration: the few steps it needs.
#pragma once

#include <string>

#include "registry/registry.h"
#include "typelib/types.h"

namespace tarn::typelib {

// Creates `path` under HKEY_CLASSES_ROOT and sets its default value, or the value `name`.
LSTATUS WriteClassesValue(const std::string& path, const char* name, const std::string& data);
// Reads the default value, or the value `name`, of `path` under HKEY_CLASSES_ROOT as text.
LSTATUS ReadClassesValue(const std::string& path, const char* name, std::string& data);
// Deletes `path` under HKEY_CLASSES_ROOT unless it has subkeys; a missing key is no failure.
LSTATUS DeleteClassesKeyIfEmpty(const std::string& path);

}  // namespace tarn::typelib

namespace tarn::typelib {
// Registry spellings: "win32" and the like for a SYSKIND (empty for an unknown one), and a
// locale as lower-case hexadecimal without leading zeros.
std::string PlatformName(SYSKIND syskind);
std::string LcidText(LCID lcid);
}  // namespace tarn::typelib
