/*
 * A byte buffer that grows by doubling and keeps its content NUL-terminated after each successful
 * append. Converted text goes through a temporary CAnsiText and then the same AppendBytes path.
 */
#include "registrar/ExpandBuffer.h"

#include <cstring>

#include "registrar/AnsiText.h"

CExpandBuffer::CExpandBuffer(int request)
{
    int capacity = request < 100 ? 1000 : request;
    m_data = static_cast<LPSTR>(CoTaskMemAlloc(static_cast<SIZE_T>(capacity)));
    if (!m_data) return;
    m_capacity = capacity;
    m_data[0] = 0;
}

bool CExpandBuffer::AppendBytes(LPCSTR bytes, int count)
{
    if (!m_data || count < 0) return false;
    // Added in 64 bits so that the sum cannot overflow before it is checked against the int range.
    long long needed = static_cast<long long>(m_length) + count + 1;
    if (needed > 0x7FFFFFFF) return false;
    long long capacity = m_capacity;
    // With a capacity of 1000, a need of 2500 doubles twice, to 4000.
    while (needed >= capacity) {
        if (capacity > 0x3FFFFFFF) return false;
        capacity *= 2;
    }
    if (capacity != m_capacity) {
        auto grown = static_cast<LPSTR>(CoTaskMemRealloc(m_data, static_cast<SIZE_T>(capacity)));
        // A failed reallocation leaves the old block valid, so m_data still owns it and the
        // content is unchanged.
        if (!grown) return false;
        m_data = grown;
        m_capacity = static_cast<int>(capacity);
    }
    std::memcpy(m_data + m_length, bytes, static_cast<size_t>(count));
    m_length += count;
    m_data[m_length] = 0;
    return true;
}

bool CExpandBuffer::AppendConverted(LPCOLESTR text, UINT codePage)
{
    CAnsiText converted(text, codePage);
    return converted.Text() && AppendBytes(converted.Text(), converted.Length());
}

LPSTR CExpandBuffer::Detach()
{
    LPSTR data = m_data;
    // With the pointer cleared, the destructor frees nothing and later appends return false.
    m_data = nullptr;
    m_length = m_capacity = 0;
    return data;
}
