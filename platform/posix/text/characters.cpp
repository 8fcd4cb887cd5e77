/*
 * Steps through 8-bit text by the process's ANSI code page and through UTF-16 by surrogate pairs,
 * and tells which bytes lead a double-byte character.
 */
#include <cstdint>

#include "text/code_page.h"

LPSTR CharNextA(LPCSTR text)
{
    if (!text) return nullptr;
    // Staying on the terminator keeps a caller's loop from walking past the end.
    if (*text == '\0') return const_cast<LPSTR>(text);
    auto bytes = reinterpret_cast<const unsigned char*>(text);
    return const_cast<LPSTR>(text + tarn::text::Ansi().CharLength(bytes, SIZE_MAX));
}

LPWSTR CharNextW(LPCWSTR text)
{
    if (!text) return nullptr;
    if (*text == 0) return const_cast<LPWSTR>(text);
    // text[1] can be read because text[0] is not the terminator. A lone surrogate counts as one
    // unit.
    bool pair = text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF;
    return const_cast<LPWSTR>(text + (pair ? 2 : 1));
}

BOOL IsDBCSLeadByte(BYTE byte) { return tarn::text::Ansi().IsLeadByte(byte) ? TRUE : FALSE; }

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte)
{
    const tarn::text::CodePage* page = tarn::text::Find(codePage);
    if (!page) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return page->IsLeadByte(byte) ? TRUE : FALSE;
}
