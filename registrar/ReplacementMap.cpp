#include "registrar/ReplacementMap.h"

#include <cstring>

namespace {

// Task memory, so that tests can make any of these allocations fail.
template <typename T>
T* CopyText(const T* text)
{
    size_t length = 0;
    while (text[length]) ++length;
    T* copy = static_cast<T*>(CoTaskMemAlloc((length + 1) * sizeof(T)));
    if (copy) std::memcpy(copy, text, (length + 1) * sizeof(T));
    return copy;
}

}  // namespace

bool CReplacementMap::Insert(LPCSTR name, LPCOLESTR value, UINT codePage)
{
    if (!name || !value) return false;
    LPSTR nameCopy = CopyText(name);
    LPOLESTR valueCopy = CopyText(value);
    if (!nameCopy || !valueCopy) {
        CoTaskMemFree(nameCopy);
        CoTaskMemFree(valueCopy);
        return false;
    }
    // Each array is grown to exactly one more entry. When the second growth fails, the first
    // array is merely larger than needed: the count still tells the pairs.
    size_t grown = static_cast<size_t>(m_count) + 1;
    auto names = static_cast<LPSTR*>(CoTaskMemRealloc(m_names, grown * sizeof(LPSTR)));
    if (names) m_names = names;
    auto values = names ? static_cast<LPOLESTR*>(CoTaskMemRealloc(m_values, grown * sizeof(LPOLESTR)))
                        : nullptr;
    if (values) m_values = values;
    auto codePages = values ? static_cast<UINT*>(CoTaskMemRealloc(m_codePages, grown * sizeof(UINT))) : nullptr;
    if (codePages) m_codePages = codePages;
    if (!names || !values || !codePages) {
        CoTaskMemFree(nameCopy);
        CoTaskMemFree(valueCopy);
        return false;
    }
    m_names[m_count] = nameCopy;
    m_values[m_count] = valueCopy;
    m_codePages[m_count] = codePage;
    ++m_count;
    return true;
}

LPCOLESTR CReplacementMap::Find(LPCSTR name, UINT* codePage) const
{
    for (int i = 0; i < m_count; ++i)
        if (lstrcmpiA(m_names[i], name) == 0) {
            if (codePage) *codePage = m_codePages[i];
            return m_values[i];
        }
    return nullptr;
}

void CReplacementMap::Clear()
{
    for (int i = 0; i < m_count; ++i) {
        CoTaskMemFree(m_names[i]);
        CoTaskMemFree(m_values[i]);
    }
    CoTaskMemFree(m_names);
    CoTaskMemFree(m_values);
    CoTaskMemFree(m_codePages);
    m_names = nullptr;
    m_values = nullptr;
    m_codePages = nullptr;
    m_count = 0;
}
