/*
 * Splits a written key path into a root and its subkey names and builds paths back from those
 * parts. ParseKeyPath fills names and the joined subKey side by side, and Parent rebuilds subKey
 * from the shortened names, so the two keep saying the same.
 */
#include "KeyPath.h"

#include "PrintableText.h"
#include "registrar/RootKeyNames.h"

std::string KeyPath::FullName() const
{
    std::string name = RootKeyLongName(root);
    return subKey.empty() ? name : name + "\\" + subKey;
}

KeyPath KeyPath::Parent() const
{
    KeyPath parent{root, names, ""};
    // pop_back on an empty list is undefined, so the path must be below a root.
    parent.names.pop_back();
    for (const std::string& name : parent.names) parent.subKey += (parent.subKey.empty() ? "" : "\\") + name;
    return parent;
}

bool ParseKeyPath(const std::string& text, KeyPathUse use, KeyPath* path, std::string* error)
{
    std::vector<std::string> parts(1);
    for (LPCSTR at = text.c_str(); *at;) {
        LPCSTR next = CharNextA(at);
        if (*at == '\\')
            parts.emplace_back();
        else
            parts.back().append(at, next);
        at = next;
    }
    const std::string shown = "'" + Printable(text) + "'";
    *path = KeyPath{RootKeyFromName(parts[0].c_str()), {}, ""};
    if (!path->root) {
        *error = shown + " does not start with a root key name (HKCR, HKCU, HKLM, HKU, HKCC, HKPD, HKDD or a long one)";
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            *error = shown + (i + 1 == parts.size() ? " ends with a backslash" : " holds an empty key name") +
                     ": names are separated by single backslashes and none is empty";
            return false;
        }
        path->names.push_back(parts[i]);
        path->subKey += (i > 1 ? "\\" : "") + parts[i];
    }
    if (use == KeyPathUse::BelowRoot && path->names.empty()) {
        *error = shown + " is a root key, which is never deleted";
        return false;
    }
    return true;
}
