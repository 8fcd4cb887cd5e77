/*
 * Carries out the engine's registry operations with the platform's own functions and returns their
 * codes unchanged. The one object behind SystemRegistry() holds no data of its own; what is
 * remembered is the address that DeleteKeyEx looks up, which decides how DeleteKey works.
 */
#include "registrar/Registry.h"

namespace {

typedef LSTATUS(WINAPI* DeleteKeyExFunction)(HKEY key, LPCSTR name, REGSAM view, DWORD reserved);

// RegDeleteKeyExA is missing from old systems, so it is looked up once, in the registry
// library that every process already has loaded, and RegDeleteKeyA stands in when it is absent.
DeleteKeyExFunction DeleteKeyEx()
{
    static const DeleteKeyExFunction found = [] {
        // GetModuleHandleA adds no reference to the library, so there is nothing to release.
        HMODULE advapi = GetModuleHandleA("Advapi32.dll");
        FARPROC proc = advapi ? GetProcAddress(advapi, "RegDeleteKeyExA") : nullptr;
        // The step through void (*)() avoids compiler warnings about casting between unlike
        // function types; a null address stays null.
        return reinterpret_cast<DeleteKeyExFunction>(reinterpret_cast<void (*)()>(proc));
    }();
    return found;
}

class CSystemRegistry final : public IRegistry {
public:
    LONG OpenKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) override
    {
        return RegOpenKeyExA(parent, name, 0, access, result);
    }
    LONG CreateKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) override
    {
        // The key is created to outlast a restart, and no disposition is asked for, so the caller
        // cannot tell a new key from an opened one.
        return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, result, nullptr);
    }
    LONG CloseKey(HKEY key) override { return RegCloseKey(key); }
    LONG DeleteKey(HKEY parent, LPCSTR name, REGSAM viewBits) override
    {
        if (DeleteKeyExFunction deleteKeyEx = DeleteKeyEx()) return deleteKeyEx(parent, name, viewBits, 0);
        // This function has no view parameter, so viewBits has no effect here.
        return RegDeleteKeyA(parent, name);
    }
    LONG EnumKey(HKEY key, DWORD index, LPSTR name, DWORD* nameSize) override
    {
        FILETIME written;
        return RegEnumKeyExA(key, index, name, nameSize, nullptr, nullptr, nullptr, &written);
    }
    LONG CountSubKeys(HKEY key, DWORD* count) override
    {
        return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    }
    LONG SetValue(HKEY key, LPCSTR name, DWORD kind, const BYTE* data, DWORD size) override
    {
        return RegSetValueExA(key, name, 0, kind, data, size);
    }
    LONG DeleteValue(HKEY key, LPCSTR name) override { return RegDeleteValueA(key, name); }
    LONG BeginRun() override { return TarnRegBeginRun(); }
    LONG EndRun() override { return TarnRegEndRun(); }
};

}  // namespace

IRegistry& SystemRegistry()
{
    static CSystemRegistry registry;
    return registry;
}
