// The growing output of the expansion pass, in task memory so that it can be handed out as
// the expanded script.
#pragma once

#include "platform/system.h"

class CExpandBuffer {
public:
    // `request` bytes, or 1000 when it is below 100. Data() is null when that fails.
    explicit CExpandBuffer(int request);
    ~CExpandBuffer() { CoTaskMemFree(m_data); }
    CExpandBuffer(const CExpandBuffer&) = delete;
    CExpandBuffer& operator=(const CExpandBuffer&) = delete;

    // Appends and keeps a NUL after the content; false when the buffer cannot grow.
    bool AppendBytes(LPCSTR bytes, int count);
    // Appends UTF-16 text converted to the thread's code page; false when it is missing,
    // cannot be converted or cannot be appended.
    bool AppendConverted(LPCOLESTR text, UINT codePage = CP_THREAD_ACP);
    // Hands the data over; the caller frees it with CoTaskMemFree.
    LPSTR Detach();

    LPCSTR Data() const { return m_data; }
    int Length() const { return m_length; }
    int Capacity() const { return m_capacity; }

private:
    int m_length = 0;
    int m_capacity = 0;
    LPSTR m_data = nullptr;
};
