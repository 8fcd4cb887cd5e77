#include "registry/handles.h"

namespace tarn::registry {

namespace {
constexpr uintptr_t kFirstRoot = 0x80000000u;
constexpr uintptr_t kLastRoot = 0x80000006u;
}  // namespace

bool HandleTable::IsRoot(HKEY handle)
{
    uintptr_t value = (uintptr_t)handle;
    return value >= kFirstRoot && value <= kLastRoot;
}

HKEY HandleTable::Add(int64_t key, REGSAM access)
{
    // Handle values are never reused, so a closed handle stays invalid instead of naming a
    // newer key; they step by 4 like kernel handles and skip the roots' values.
    m_next += 4;
    if (m_next >= kFirstRoot && m_next <= kLastRoot) m_next = kLastRoot + 2;
    OpenKey& open = m_open[m_next];
    open.key = key;
    open.access = access;
    return (HKEY)m_next;
}

OpenKey* HandleTable::Find(HKEY handle)
{
    auto it = m_open.find((uintptr_t)handle);
    return it == m_open.end() ? nullptr : &it->second;
}

bool HandleTable::Remove(HKEY handle) { return m_open.erase((uintptr_t)handle) != 0; }

void HandleTable::Clear() { m_open.clear(); }

}  // namespace tarn::registry
