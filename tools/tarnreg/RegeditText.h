// How keys and values are written in a .reg file, and read back. We write REGEDIT4 with the
// bytes of the code page, and keep every name and value whole:
// - a string value that is no valid text of the code page, holds a control character such as
//   a line break, or is not exactly one terminated string, is written as hex(1):bytes;
// - a value name that is no plain text is written as hex:bytes in place of "name";
// - a key name that is no plain text is written as an empty name followed by its hex bytes:
//   [HKEY_CLASSES_ROOT\\95,5c] is the key "\x95\x5C" below HKCR. No key name is empty, so
//   this never stands for a real path.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

struct RegValue {
    std::string name;  // empty for the default value
    DWORD type = REG_NONE;
    std::string data;
};

// True when `text` is valid text of the ANSI code page without control characters.
bool IsPlainText(const std::string& text);
// "de,ad,be,ef".
std::string HexBytes(const std::string& bytes);
// "[HKEY_...\Name\...]" for a root's long name and the key names below it.
std::string KeyLine(const std::string& rootName, const std::vector<std::string>& names);
// One value as a line, without its line end: "name"=data, @=data or hex:..=data.
std::string ValueLine(const RegValue& value);
