#include "registrar/KeyHolder.h"

#include <cstring>

namespace {

// The registry-view bits of an access mask.
constexpr REGSAM kViewBits = 0x300;
// Subkey names are at most 255 bytes; a longer one cannot be enumerated and stays behind.
constexpr DWORD kNameBuffer = 256;

}  // namespace

CKeyHolder::CKeyHolder(IRegistry& registry) : m_registry(registry) {}

CKeyHolder::~CKeyHolder() { CloseKey(); }

LONG CKeyHolder::Hold(LONG opened, HKEY key, REGSAM access)
{
    if (opened != ERROR_SUCCESS) return opened;
    LONG closed = CloseKey();
    m_hKey = key;
    m_owned = true;
    m_viewBits = access & kViewBits;
    return closed;
}

LONG CKeyHolder::OpenKey(HKEY parent, LPCSTR name, REGSAM access)
{
    HKEY key = nullptr;
    LONG opened = m_registry.OpenKey(parent, name, access, &key);
    return Hold(opened, key, access);
}

LONG CKeyHolder::CreateKey(HKEY parent, LPCSTR name, REGSAM access)
{
    HKEY key = nullptr;
    LONG created = m_registry.CreateKey(parent, name, access, &key);
    return Hold(created, key, access);
}

LONG CKeyHolder::CloseKey()
{
    LONG closed = ERROR_SUCCESS;
    // A lent key belongs to the lender, who closes it (or never does, for a predefined root).
    if (m_hKey && m_owned) closed = m_registry.CloseKey(m_hKey);
    m_hKey = nullptr;
    m_owned = false;
    m_viewBits = 0;
    return closed;
}

void CKeyHolder::Lend(HKEY key)
{
    CloseKey();
    m_hKey = key;
}

void CKeyHolder::Unlend()
{
    if (m_owned) return;
    m_hKey = nullptr;
    m_viewBits = 0;
}

LONG CKeyHolder::DeleteChild(LPCSTR name) { return m_registry.DeleteKey(m_hKey, name, m_viewBits); }

LONG CKeyHolder::DeleteTree(LPCSTR name)
{
    CKeyHolder child(m_registry);
    if (LONG rc = child.OpenKey(m_hKey, name, KEY_READ | KEY_WRITE | m_viewBits)) return rc;
    // Each pass removes the subkey it found, so index 0 is always the next one.
    for (;;) {
        CHAR found[kNameBuffer];
        DWORD size = kNameBuffer;
        if (m_registry.EnumKey(child.Key(), 0, found, &size) != ERROR_SUCCESS) break;
        if (LONG rc = child.DeleteTree(found)) return rc;
    }
    child.CloseKey();
    return DeleteChild(name);
}

LONG CKeyHolder::WriteMultiString(LPCSTR name, LPCSTR strings)
{
    if (!strings) return ERROR_INVALID_DATA;
    DWORD size = 0;
    for (LPCSTR text = strings;; ) {
        DWORD length = (DWORD)std::strlen(text);
        size += length + 1;
        if (length == 0) break;
        text += length + 1;
    }
    return m_registry.SetValue(m_hKey, name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(strings), size);
}

LONG CKeyHolder::SetValue(LPCSTR name, DWORD kind, const BYTE* data, DWORD size)
{
    return m_registry.SetValue(m_hKey, name, kind, data, size);
}

LONG CKeyHolder::DeleteValue(LPCSTR name) { return m_registry.DeleteValue(m_hKey, name); }

bool KeyHasChildren(HKEY key, IRegistry& registry)
{
    DWORD count = 0;
    if (registry.CountSubKeys(key, &count) != ERROR_SUCCESS) return false;
    return count != 0;
}
