/*
 * Searches by whole characters, so a double-byte character ending in 0x5C is not taken for a
 * backslash.
 */
#include "registrar/ScriptCharacters.h"

LPCSTR FindCharacter(LPCSTR text, char c)
{
    if (!text) return nullptr;
    for (LPCSTR p = text; *p; p = NextChar(p))
        if (*p == c) return p;
    return nullptr;
}
