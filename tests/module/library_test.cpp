/*
 * Holds the module lookup calls to a very small world: one library can be found, and one function
 * in it. Failed lookups must return null and set the matching last error.
 */
#include <gtest/gtest.h>

#include "platform/system.h"

TEST(Library, OnlyTheRegistryLibraryIsLoaded)
{
    // Case does not matter and the .dll ending may be left out, but a cut ending does not match. A
    // null name, which on Windows means the running executable, is not found here.
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"Advapi32.dll", true}, {"ADVAPI32.DLL", true}, {"advapi32", true},
        {"kernel32.dll", false}, {"advapi32.dl", false}, {"", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HMODULE module = GetModuleHandleA(c.name);
        EXPECT_EQ(module != nullptr, c.found) << (c.name ? c.name : "null");
        if (!c.found) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
        }
    }
}

TEST(Library, RegDeleteKeyExAIsTheOneExportedFunction)
{
    HMODULE advapi = GetModuleHandleA("Advapi32.dll");
    ASSERT_NE(advapi, nullptr);
    typedef LSTATUS (*DeleteKeyEx)(HKEY, LPCSTR, REGSAM, DWORD);
    FARPROC proc = GetProcAddress(advapi, "RegDeleteKeyExA");
    EXPECT_EQ(reinterpret_cast<DeleteKeyEx>(reinterpret_cast<void (*)()>(proc)), &RegDeleteKeyExA);

    // Unlike module names, function names match by case. The pointer value 1 asks by ordinal and
    // must not be read as a string.
    struct Case {
        HMODULE module;
        const char* name;
        DWORD error;
    } cases[] = {
        {advapi, "regdeletekeyexa", ERROR_PROC_NOT_FOUND},
        {advapi, "RegOpenKeyExA", ERROR_PROC_NOT_FOUND},
        {advapi, (const char*)(ULONG_PTR)1, ERROR_PROC_NOT_FOUND},
        {nullptr, "RegDeleteKeyExA", ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}
