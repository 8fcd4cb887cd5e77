// Name/value pairs in the order they were added; a later pair never hides an earlier one.
#pragma once

#include "platform/system.h"

class CReplacementMap {
public:
    CReplacementMap() = default;
    ~CReplacementMap() { Clear(); }
    CReplacementMap(const CReplacementMap&) = delete;
    CReplacementMap& operator=(const CReplacementMap&) = delete;

    // False, with the map unchanged, when either is missing or memory runs out. `codePage` is
    // the one the value becomes script text in.
    bool Insert(LPCSTR name, LPCOLESTR value, UINT codePage = CP_THREAD_ACP);
    // The value of the first pair whose name equals `name` (lstrcmpiA), or null; its code page
    // goes to *codePage when asked.
    LPCOLESTR Find(LPCSTR name, UINT* codePage = nullptr) const;
    void Clear();
    int Count() const { return m_count; }

private:
    LPSTR* m_names = nullptr;
    LPOLESTR* m_values = nullptr;
    UINT* m_codePages = nullptr;
    int m_count = 0;
};
