// The names by which scripts and tools name the predefined root keys.
#pragma once

#include "platform/system.h"

struct RootKeyName {
    LPCSTR name;
    HKEY key;
};

// Short names first, then the long ones; searched in this order.
extern const RootKeyName RootKeyNames[14];

// The root of the first entry whose name equals `name` (case-insensitive), or null.
HKEY RootKeyFromName(LPCSTR name);
// The long name of a root ("HKEY_CLASSES_ROOT"), or null for any other key.
LPCSTR RootKeyLongName(HKEY key);
