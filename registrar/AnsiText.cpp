#include "registrar/AnsiText.h"

CAnsiText::CAnsiText(LPCOLESTR text, UINT codePage)
{
    if (!text) return;
    // The size is asked first: one UTF-16 unit can take three bytes in UTF-8, so the rule of
    // two bytes per unit would refuse ordinary text there.
    int size = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    LPSTR buffer = m_local;
    if (size > static_cast<int>(sizeof m_local)) {
        buffer = static_cast<LPSTR>(CoTaskMemAlloc(static_cast<SIZE_T>(size)));
        if (!buffer) return;
    }
    int written = WideCharToMultiByte(codePage, 0, text, -1, buffer, size, nullptr, nullptr);
    if (written <= 0) {
        if (buffer != m_local) CoTaskMemFree(buffer);
        return;
    }
    m_text = buffer;
    m_length = written - 1;
}

CAnsiText::~CAnsiText()
{
    if (m_text && m_text != m_local) CoTaskMemFree(m_text);
}
