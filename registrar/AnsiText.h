// UTF-16 text converted to the calling thread's ANSI code page (or another one), held in a local buffer when
// short and in task memory when not, and freed with its owner.
#pragma once

#include "platform/system.h"

class CAnsiText {
public:
    // Converts `text` (NUL-terminated); Text() is null when it is missing or cannot be
    // converted or stored.
    explicit CAnsiText(LPCOLESTR text, UINT codePage = CP_THREAD_ACP);
    ~CAnsiText();
    CAnsiText(const CAnsiText&) = delete;
    CAnsiText& operator=(const CAnsiText&) = delete;

    LPCSTR Text() const { return m_text; }
    // Bytes without the terminator.
    int Length() const { return m_length; }

private:
    char m_local[256];
    LPSTR m_text = nullptr;
    int m_length = 0;
};
