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

// The warnings for a script that runs without an error: a word close to a keyword or a keyword
// split in two, a key name followed by a value-type letter without "=", a well-known value name
// used as a key name, text in double quotes, a value without data, binary data that is not hex,
// a -D value that cuts its token or a -D name never used, a NUL byte, and bytes that are no
// character of the code page. An offset of npos is a warning about the whole script.
std::vector<ScriptWarning> FindScriptWarnings(const ScriptJob& job, const std::string& text);
