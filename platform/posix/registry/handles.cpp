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
    next_ += 4;
    if (next_ >= kFirstRoot && next_ <= kLastRoot) next_ = kLastRoot + 2;
    OpenKey& open = open_[next_];
    open.key = key;
    open.access = access;
    return (HKEY)next_;
}

OpenKey* HandleTable::Find(HKEY handle)
{
    auto it = open_.find((uintptr_t)handle);
    return it == open_.end() ? nullptr : &it->second;
}

bool HandleTable::Remove(HKEY handle) { return open_.erase((uintptr_t)handle) != 0; }

void HandleTable::Clear() { open_.clear(); }

}  // namespace tarn::registry
