// Key paths as people write them: a root name, short or long, then the subkeys, separated by
// backslashes ("HKCR\CLSID" or "HKEY_CLASSES_ROOT\CLSID", in any case). Every command reads
// its KEY through ParseKeyPath, so that no command takes "HKCR\" for the root itself.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

struct KeyPath {
    HKEY root = nullptr;
    std::vector<std::string> names;  // the subkeys from the root down; empty for the root itself
    std::string subKey;              // the names joined with backslashes

    // The path with the root's long name, as exports show it.
    std::string FullName() const;
    // The key above this one, and this key's own name; only for a path below a root.
    KeyPath Parent() const;
    const std::string& Leaf() const { return names.back(); }
};

enum class KeyPathUse {
    AnyKey,    // a root alone is fine (export, query, set)
    BelowRoot  // the key must be below a root (delete)
};

// False, with the reason in *error, when `text` does not start with a root name, has an empty
// name anywhere (a leading, doubled or trailing backslash), or is a root where `use` wants a
// key below one. Backslashes are found character by character in the ANSI code page, so a
// trail byte 0x5C never splits a name.
bool ParseKeyPath(const std::string& text, KeyPathUse use, KeyPath* path, std::string* error);
