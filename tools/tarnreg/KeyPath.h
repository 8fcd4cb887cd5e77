// Key paths as people write them: a root name, short or long, then the subkeys, separated by
// backslashes ("HKCR\CLSID" or "HKEY_CLASSES_ROOT\CLSID", in any case).
#pragma once

#include <string>

#include "platform/system.h"

struct KeyPath {
    HKEY root = nullptr;
    std::string subKey;  // empty for the root itself
    // The path with the root's long name, as exports show it.
    std::string FullName() const;
};

// False when the path does not start with a root name.
bool ParseKeyPath(const std::string& text, KeyPath* path);
