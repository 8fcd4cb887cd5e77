// Stepping through 8-bit script text one character at a time in the thread's ANSI code page:
// a character is one byte, a lead byte with its trail byte, or one whole UTF-8 sequence. A
// trail byte is never taken for a character of its own.
#pragma once

#include "platform/system.h"

// The next character after `p`; `p` itself at the terminating NUL. Never steps past the NUL,
// even when a lead byte stands right before it.
inline LPCSTR NextChar(LPCSTR p)
{
    // No code page has a lead byte below 0x80, so ASCII steps by one without asking.
    if (static_cast<unsigned char>(*p) < 0x80) return *p ? p + 1 : p;
    LPCSTR next = CharNextA(p);
    for (LPCSTR q = p + 1; q < next; ++q)
        if (*q == 0) return q;
    return next > p ? next : p + 1;
}

inline bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// 0 to 15 for a hexadecimal digit; any other byte counts as 0.
inline BYTE HexNibble(char c)
{
    if (c >= '0' && c <= '9') return static_cast<BYTE>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<BYTE>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<BYTE>(c - 'a' + 10);
    return 0;
}

// The first place where a character begins with the single-byte character `c`; null when
// there is none or no text.
LPCSTR FindCharacter(LPCSTR text, char c);
