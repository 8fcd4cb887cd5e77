/*
 * Walks a key and everything below it and appends one section of text per key, parents before
 * children. ExportKey opens the key, lets StoredSpelling find the names as stored and hands both
 * to the recursive ExportTree, which takes values from ReadValues and children from ReadSubKeys.
 * Both readers sort with NameLess, so the text does not depend on the order of enumeration. The
 * first Win32 error ends the walk and is returned; the text keeps what was appended before it.
 */
#include "RegeditExport.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ChildKey.h"
#include "registrar/RootKeyNames.h"

namespace {

// The store's order: ASCII letters folded, everything else by byte.
bool NameLess(const std::string& a, const std::string& b)
{
    // Letters fold to lower case, so '_' (0x5F) sorts before 'B' (folded to 0x62); folding to
    // upper case would reverse the two. Taking bytes as unsigned puts 0x80 and above after ASCII.
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

}  // namespace

LONG ReadValues(HKEY key, std::vector<RegValue>* values)
{
    std::vector<char> name(16384);
    std::string data(256, '\0');
    for (DWORD index = 0;; ++index) {
        RegValue value;
        DWORD nameChars = (DWORD)name.size(), size = (DWORD)data.size();
        LONG rc = RegEnumValueA(key, index, name.data(), &nameChars, nullptr, &value.type, (BYTE*)data.data(), &size);
        // When the data buffer is too small, it grows to the reported size and the same index is
        // read again. ERROR_MORE_DATA without a larger size is returned as a failure. At index 0
        // the decrement wraps, and the loop's increment brings it back to 0.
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
    std::sort(values->begin(), values->end(), [](const RegValue& a, const RegValue& b) { return NameLess(a.name, b.name); });
    return ERROR_SUCCESS;
}

namespace {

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

LONG ExportTree(HKEY key, const KeyPath& path, bool isRoot, std::string* text)
{
    std::vector<RegValue> values;
    if (LONG rc = ReadValues(key, &values)) return rc;
    // A root without values gets no section. A key below it gets one even when empty, since its
    // line alone records that the key exists.
    if (!isRoot || !values.empty()) {
        *text += KeyLine(RootKeyLongName(path.root), path.names) + "\n";
        for (const RegValue& value : values) *text += ValueLine(value) + "\n";
        *text += "\n";
    }
    std::vector<std::string> names;
    if (LONG rc = ReadSubKeys(key, &names)) return rc;
    // One path serves all the children: the empty last name is a slot that each child overwrites.
    // Its subKey stays as passed in, because the lines are built from root and names.
    KeyPath childPath = path;
    childPath.names.emplace_back();
    for (const std::string& name : names) {
        CKeyHolder child;
        if (LONG rc = OpenChild(key, name, KEY_READ, &child)) return rc;
        childPath.names.back() = name;
        if (LONG rc = ExportTree(child.Key(), childPath, false, text)) return rc;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG StoredSpelling(const KeyPath& typed, KeyPath* stored)
{
    *stored = KeyPath{typed.root, {}, ""};
    CKeyHolder parent;
    if (LONG rc = parent.OpenKey(typed.root, nullptr, KEY_READ)) return rc;
    for (const std::string& wanted : typed.names) {
        std::vector<std::string> names;
        if (LONG rc = ReadSubKeys(parent.Key(), &names)) return rc;
        // Two names are equal when neither sorts before the other, so a typed "software" finds a
        // stored "Software".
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

std::string RegeditHeader() { return "REGEDIT4\n\n"; }

LONG ExportKey(const KeyPath& path, std::string* text)
{
    // A handle of our own, even for a root, so that walking its subkeys in order stays cheap.
    CKeyHolder key;
    if (LONG rc = key.OpenKey(path.root, path.subKey.empty() ? nullptr : path.subKey.c_str(), KEY_READ)) return rc;
    KeyPath stored;
    if (LONG rc = StoredSpelling(path, &stored)) return rc;
    return ExportTree(key.Key(), stored, path.subKey.empty(), text);
}
