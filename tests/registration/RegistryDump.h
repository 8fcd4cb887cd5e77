// The registry below a root, flattened to sorted lines: "path" for a key and
// "path\[name]=data" for a string value ("@" names the default value).
#pragma once

#include <algorithm>
#include <set>
#include <string>

#include "platform/system.h"

namespace tarn::fixture {

// Records this key's values, then recurses into each subkey with the longer path; the order found
// does not matter, as the set sorts the lines. The root comes in with an empty path and gets no
// line itself.
inline void DumpKey(HKEY key, const std::string& path, std::set<std::string>* lines)
{
    if (!path.empty()) lines->insert(path);
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[2048];
        // The sizes go in as capacity and come back as lengths, so each round sets them afresh.
        DWORD nameChars = sizeof name, size = sizeof data - 1, type = 0;
        if (RegEnumValueA(key, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::string text(reinterpret_cast<char*>(data), size);
        // A stored string may count its terminator; dropping one makes "abc\0" and "abc" give the
        // same line.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        lines->insert(path + "\\[" + (nameChars ? std::string(name) : "@") + "]=" + text);
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameChars = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        DumpKey(child, path.empty() ? name : path + "\\" + name, lines);
        RegCloseKey(child);
    }
}

inline std::set<std::string> Dump(HKEY root = HKEY_CLASSES_ROOT)
{
    std::set<std::string> lines;
    DumpKey(root, "", &lines);
    return lines;
}

}  // namespace tarn::fixture
