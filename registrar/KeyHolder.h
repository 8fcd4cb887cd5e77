// CKeyHolder owns at most one open registry key, or is lent one that it must not close.
#pragma once

#include "registrar/Registry.h"

class CKeyHolder {
public:
    explicit CKeyHolder(IRegistry& registry = SystemRegistry());
    ~CKeyHolder();
    CKeyHolder(const CKeyHolder&) = delete;
    CKeyHolder& operator=(const CKeyHolder&) = delete;

    // Opens `name` below `parent` (`parent` again when null) and holds it, closing what was
    // held; a failed open leaves the holder as it was. The result is the open's code, else
    // the code of closing the old key.
    LONG OpenKey(HKEY parent, LPCSTR name, REGSAM access);
    // The same, creating the key when it does not exist.
    LONG CreateKey(HKEY parent, LPCSTR name, REGSAM access);
    // Closes an owned key, forgets a lent one; 0 when nothing was held.
    LONG CloseKey();

    // Holds `key` without owning it: it is never closed by this holder. Unlend() forgets it.
    void Lend(HKEY key);
    void Unlend();

    // Deletes the subkey `name` of the held key; it must have no subkeys.
    LONG DeleteChild(LPCSTR name);
    // Deletes the subkey `name` of the held key with everything below it, deepest first.
    LONG DeleteTree(LPCSTR name);
    // Writes a REG_MULTI_SZ value from strings that end at the first empty one; ERROR_INVALID_DATA
    // for null data. A null name is the default value.
    LONG WriteMultiString(LPCSTR name, LPCSTR strings);
    // Writes or deletes a value of the held key.
    LONG SetValue(LPCSTR name, DWORD kind, const BYTE* data, DWORD size);
    LONG DeleteValue(LPCSTR name);

    HKEY Key() const { return m_hKey; }
    DWORD ViewBits() const { return m_viewBits; }
    IRegistry& Registry() const { return m_registry; }

private:
    LONG Hold(LONG opened, HKEY key, REGSAM access);

    IRegistry& m_registry;
    HKEY m_hKey = nullptr;
    DWORD m_viewBits = 0;
    bool m_owned = false;
};

// True when the open `key` has at least one subkey; false when it has none or when its
// information cannot be read.
bool KeyHasChildren(HKEY key, IRegistry& registry = SystemRegistry());
