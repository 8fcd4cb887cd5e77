/*
 * Turns a registry key and everything below it into sorted text lines that tests can compare in
 * one go. Collect walks the tree depth first, adds a line per value and per subkey, and has
 * ValueText render the data. The public functions sort and join the lines, so the order in which
 * the registry enumerates does not matter.
 */
#include "RegistryTree.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The prefix letter keeps kinds apart whose data would look alike; an unlisted kind shows its
// number and its bytes in hex.
std::string ValueText(DWORD kind, const BYTE* data, DWORD size)
{
    std::string text;
    char hex[4];
    switch (kind) {
    case REG_SZ:
        // The stored size counts the final NUL, which is cut off. Empty data is tested first, as 0
        // - 1 would wrap.
        return "S:" + std::string(reinterpret_cast<const char*>(data), size ? size - 1 : 0);
    case REG_DWORD: {
        DWORD number = 0;
        if (size == 4) std::copy(data, data + 4, reinterpret_cast<BYTE*>(&number));
        return "D:" + std::to_string(number);
    }
    case REG_MULTI_SZ:
        text = "M:";
        // Every NUL becomes a bar, the list's own end included: the strings a and b show as
        // "a|b||".
        for (DWORD i = 0; i < size; ++i) text += data[i] ? static_cast<char>(data[i]) : '|';
        return text;
    default:
        text = kind == REG_BINARY ? "B:" : "?" + std::to_string(kind) + ":";
        for (DWORD i = 0; i < size; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", data[i]);
            text += hex;
        }
        return text;
    }
}

void Collect(HKEY key, const std::string& path, std::vector<std::string>& lines)
{
    // On the heap: trees in tests nest hundreds of levels deep.
    std::vector<char> name(4096);
    std::vector<BYTE> data(8192);
    for (DWORD i = 0;; ++i) {
        // The call overwrites both sizes with the actual lengths, so they are set to the full
        // capacity again each round.
        DWORD nameSize = (DWORD)name.size(), dataSize = (DWORD)data.size(), kind = 0;
        if (RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &kind, data.data(), &dataSize) != 0) break;
        std::string valueName = nameSize ? std::string(name.data(), nameSize) : "@";
        lines.push_back(path + "|" + valueName + "=" + ValueText(kind, data.data(), dataSize));
    }
    // Subkey names are gathered completely before descending, so the enumeration is finished when
    // the recursion starts.
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = (DWORD)name.size();
        if (RegEnumKeyExA(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != 0) break;
        children.emplace_back(name.data(), nameSize);
    }
    for (const std::string& child : children) {
        // Keys directly below the dumped key get no leading backslash.
        std::string childPath = path.empty() ? child : path + "\\" + child;
        lines.push_back(childPath);
        HKEY opened;
        // A key that cannot be opened keeps its own line but shows no contents.
        if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &opened) != 0) continue;
        Collect(opened, childPath, lines);
        RegCloseKey(opened);
    }
}

}  // namespace

std::string RegistryTree(HKEY key)
{
    std::vector<std::string> lines;
    Collect(key, "", lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string RegistryTree(HKEY root, const char* path)
{
    HKEY key;
    // An existing but empty key gives an empty text, so absence needs a text of its own.
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != 0) return "<absent>";
    std::string text = RegistryTree(key);
    RegCloseKey(key);
    return text;
}
