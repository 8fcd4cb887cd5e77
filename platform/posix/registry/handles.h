// The open key handles of this process: what each one names and what it may do.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "registry/registry.h"

namespace tarn::registry {

// Where an enumeration through a handle stopped, so that walking the indexes in order costs
// one index seek by name per step instead of a scan from the first sibling.
struct Cursor {
    DWORD next = 0;
    std::string last;

    bool Follows(DWORD index) const { return index > 0 && index == next; }
    void Moved(DWORD index, const std::string& name)
    {
        next = index + 1;
        last = name;
    }
};

struct OpenKey {
    int64_t key = 0;
    REGSAM access = 0;
    Cursor keys;
    Cursor values;
};

class HandleTable {
public:
    // The predefined roots are always open with every right; they are keys 1 to 7 of the store.
    static bool IsRoot(HKEY handle);
    HKEY Add(int64_t key, REGSAM access);
    // Null for a handle that is not open.
    OpenKey* Find(HKEY handle);
    bool Remove(HKEY handle);
    void Clear();

private:
    std::map<uintptr_t, OpenKey> m_open;
    uintptr_t m_next = 0x1000;
};

}  // namespace tarn::registry
