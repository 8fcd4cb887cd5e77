// Text that registers without an error but is almost certainly not what its writer meant.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ScriptArguments.h"

struct ScriptWarning {
    size_t offset;  // in the script as given
    std::string message;
};

// The warnings for a script that reads through without an error: a word one edit away from a
// keyword, a key name followed by a value-type letter without "=", a well-known value name used
// as a key name, binary data that is not hex, and bytes that are no character of the code page.
std::vector<ScriptWarning> FindScriptWarnings(const ScriptJob& job, const std::string& text);
