// The registry as the script engine sees it: eight operations and nothing else, so that the
// engine runs against any registry that offers them, and the bracket of a run. SystemRegistry()
// is the registry of the platform (the RegXxxA functions of Windows, or of our store elsewhere).
#pragma once

#include "platform/system.h"

class IRegistry {
public:
    // RegOpenKeyExA: a new handle to `name` below `parent`, or to `parent` itself when `name`
    // is null; ERROR_FILE_NOT_FOUND when the key does not exist.
    virtual LONG OpenKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) = 0;
    // RegCreateKeyExA: opens `name` below `parent`, creating it (and any missing keys on its
    // path) first when needed.
    virtual LONG CreateKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) = 0;
    // RegCloseKey.
    virtual LONG CloseKey(HKEY key) = 0;
    // RegDeleteKeyExA with the view bits when the platform has it, else RegDeleteKeyA: removes
    // `name` with its values; refused while it has subkeys.
    virtual LONG DeleteKey(HKEY parent, LPCSTR name, REGSAM viewBits) = 0;
    // RegEnumKeyExA: the name of the subkey at `index`; `nameSize` is the buffer's size in
    // bytes going in and the name's length coming out. Non-zero past the end or when the name
    // does not fit.
    virtual LONG EnumKey(HKEY key, DWORD index, LPSTR name, DWORD* nameSize) = 0;
    // RegQueryInfoKeyW, for the number of subkeys only.
    virtual LONG CountSubKeys(HKEY key, DWORD* count) = 0;
    // RegSetValueExA: creates or replaces a value; a null name is the default value.
    virtual LONG SetValue(HKEY key, LPCSTR name, DWORD kind, const BYTE* data, DWORD size) = 0;
    // RegDeleteValueA: ERROR_FILE_NOT_FOUND when there is no such value.
    virtual LONG DeleteValue(HKEY key, LPCSTR name) = 0;
    // The calls between BeginRun and EndRun reach the registry as one change that others see
    // whole or not at all (TarnRegBeginRun); runs nest. A registry without runs ignores them.
    virtual LONG BeginRun() { return ERROR_SUCCESS; }
    virtual LONG EndRun() { return ERROR_SUCCESS; }

protected:
    ~IRegistry() = default;
};

IRegistry& SystemRegistry();
