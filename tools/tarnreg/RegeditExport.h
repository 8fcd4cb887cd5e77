// Writes registry keys as REGEDIT4 text (see RegeditText.h for the forms): "REGEDIT4", a blank
// line, then for each key its "[full path]" line, its values, and a blank line; subkeys and
// values in case-insensitive name order.
#pragma once

#include <string>
#include <vector>

#include "KeyPath.h"
#include "RegeditText.h"

// The file's first line and the blank line after it.
std::string RegeditHeader();
// Appends `path` and everything below it; a root itself only when it has values. Win32 code.
LONG ExportKey(const KeyPath& path, std::string* text);

// The values of an open key, in name order. Win32 code.
LONG ReadValues(HKEY key, std::vector<RegValue>* values);
// The path as the store spells it, whatever case the user typed. Win32 code.
LONG StoredSpelling(const KeyPath& typed, KeyPath* stored);
