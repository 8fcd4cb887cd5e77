/*
 * Looks up root keys in one table, from a name in either form to its HKEY and from an HKEY to its
 * long name.
 */
#include "registrar/RootKeyNames.h"

const RootKeyName RootKeyNames[14] = {
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKU", HKEY_USERS},
    {"HKPD", HKEY_PERFORMANCE_DATA},
    {"HKDD", HKEY_DYN_DATA},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

HKEY RootKeyFromName(LPCSTR name)
{
    if (!name) return nullptr;
    for (const RootKeyName& root : RootKeyNames)
        if (lstrcmpiA(root.name, name) == 0) return root.key;
    return nullptr;
}

LPCSTR RootKeyLongName(HKEY key)
{
    // Entries 7 to 13 are the long names, so adding a short name must move this start: HKEY_USERS
    // is found at 10, not as HKU at 3.
    for (size_t i = 7; i < 14; ++i)
        if (RootKeyNames[i].key == key) return RootKeyNames[i].name;
    return nullptr;
}
