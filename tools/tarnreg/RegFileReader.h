// Reads .reg files: "REGEDIT4" or "Windows Registry Editor Version 5.00", in UTF-8 (with or
// without a byte-order mark) or UTF-16LE, with CRLF or LF line ends, and the forms that export
// writes (RegeditText.h). Lines: [KEY] opens a key (creating it), [-KEY] deletes a key with
// everything below it, NAME=DATA sets a value of the open key and NAME=- deletes it; a value
// line ending in a backslash goes on in the next line; lines starting with ";" are comments.
// In a version 5 file the data of hex(1), hex(2) and hex(7) is UTF-16LE, as Windows writes it.
#pragma once

#include <string>
#include <vector>

#include "RegeditText.h"
#include "platform/system.h"

struct RegFileEntry {
    enum class Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::OpenKey;
    HKEY root = nullptr;             // OpenKey and DeleteKey
    std::vector<std::string> names;  // OpenKey and DeleteKey: the key names below the root
    RegValue value;                  // SetValue (name, type, data) and DeleteValue (name)
    size_t line = 0;                 // where it stands in the file, from 1
};

// The whole file as entries, in order; false with "line N: what is wrong" in *error.
bool ReadRegFile(const std::string& bytes, std::vector<RegFileEntry>* entries, std::string* error);
