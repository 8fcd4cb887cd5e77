// Writes registry keys as REGEDIT4 text: "REGEDIT4", a blank line, then for each key its
// "[full path]" line, its values, and a blank line; subkeys and values in case-insensitive name
// order. String values that are not exactly one terminated string are written as hex(1), so
// that no byte is lost.
#pragma once

#include <string>

#include "KeyPath.h"

// The file's first line and the blank line after it.
std::string RegeditHeader();
// Appends `path` and everything below it; a root itself only when it has values. Win32 code.
LONG ExportKey(const KeyPath& path, std::string* text);
