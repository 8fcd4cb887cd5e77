#include "RegeditExport.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "registrar/KeyHolder.h"

namespace {

struct Value {
    std::string name;
    DWORD type = 0;
    std::string data;
};

// The store's order: ASCII letters folded, everything else by byte.
bool NameLess(const std::string& a, const std::string& b)
{
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Hex(const std::string& bytes)
{
    std::string hex;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof(pair), i ? ",%02x" : "%02x", (unsigned char)bytes[i]);
        hex += pair;
    }
    return hex;
}

std::string Data(const Value& value)
{
    const std::string& data = value.data;
    if (value.type == REG_SZ && !data.empty() && data.find('\0') == data.size() - 1)
        return Quoted(data.substr(0, data.size() - 1));
    if (value.type == REG_DWORD && data.size() == 4) {
        DWORD number = (DWORD)(unsigned char)data[0] | (DWORD)(unsigned char)data[1] << 8 |
                       (DWORD)(unsigned char)data[2] << 16 | (DWORD)(unsigned char)data[3] << 24;
        char text[16];
        std::snprintf(text, sizeof(text), "dword:%08x", (unsigned)number);
        return text;
    }
    if (value.type == REG_BINARY) return "hex:" + Hex(data);
    char prefix[24];
    std::snprintf(prefix, sizeof(prefix), "hex(%x):", (unsigned)value.type);
    return prefix + Hex(data);
}

LONG ReadValues(HKEY key, std::vector<Value>* values)
{
    std::vector<char> name(16384);
    std::string data(256, '\0');
    for (DWORD index = 0;; ++index) {
        Value value;
        DWORD nameChars = (DWORD)name.size(), size = (DWORD)data.size();
        LONG rc = RegEnumValueA(key, index, name.data(), &nameChars, nullptr, &value.type, (BYTE*)data.data(), &size);
        if (rc == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);
            --index;
            continue;
        }
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc) return rc;
        value.name.assign(name.data(), nameChars);
        value.data.assign(data.data(), size);
        values->push_back(std::move(value));
    }
    std::sort(values->begin(), values->end(), [](const Value& a, const Value& b) { return NameLess(a.name, b.name); });
    return ERROR_SUCCESS;
}

LONG ReadSubKeys(HKEY key, std::vector<std::string>* names)
{
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD chars = sizeof(name);
        LONG rc = RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc) return rc;
        names->emplace_back(name, chars);
    }
    std::sort(names->begin(), names->end(), NameLess);
    return ERROR_SUCCESS;
}

LONG ExportTree(HKEY key, const std::string& fullName, bool isRoot, std::string* text)
{
    std::vector<Value> values;
    if (LONG rc = ReadValues(key, &values)) return rc;
    if (!isRoot || !values.empty()) {
        *text += "[" + fullName + "]\n";
        for (const Value& value : values)
            *text += (value.name.empty() ? std::string("@") : Quoted(value.name)) + "=" + Data(value) + "\n";
        *text += "\n";
    }
    std::vector<std::string> names;
    if (LONG rc = ReadSubKeys(key, &names)) return rc;
    for (const std::string& name : names) {
        CKeyHolder child;
        if (LONG rc = child.OpenKey(key, name.c_str(), KEY_READ)) return rc;
        if (LONG rc = ExportTree(child.Key(), fullName + "\\" + name, false, text)) return rc;
    }
    return ERROR_SUCCESS;
}

// The path as the store spells it, whatever case the user typed.
LONG StoredSpelling(const KeyPath& typed, KeyPath* stored)
{
    *stored = KeyPath{typed.root, {}, ""};
    CKeyHolder parent;
    if (LONG rc = parent.OpenKey(typed.root, nullptr, KEY_READ)) return rc;
    for (const std::string& wanted : typed.names) {
        std::vector<std::string> names;
        if (LONG rc = ReadSubKeys(parent.Key(), &names)) return rc;
        auto match = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
            return !NameLess(name, wanted) && !NameLess(wanted, name);
        });
        if (match == names.end()) return ERROR_FILE_NOT_FOUND;
        stored->names.push_back(*match);
        stored->subKey += (stored->subKey.empty() ? "" : "\\") + *match;
        if (LONG rc = parent.OpenKey(parent.Key(), match->c_str(), KEY_READ)) return rc;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string RegeditHeader() { return "REGEDIT4\n\n"; }

LONG ExportKey(const KeyPath& path, std::string* text)
{
    // A handle of our own, even for a root, so that walking its subkeys in order stays cheap.
    CKeyHolder key;
    if (LONG rc = key.OpenKey(path.root, path.subKey.empty() ? nullptr : path.subKey.c_str(), KEY_READ)) return rc;
    KeyPath stored;
    if (LONG rc = StoredSpelling(path, &stored)) return rc;
    return ExportTree(key.Key(), stored.FullName(), path.subKey.empty(), text);
}
