#include <cstdint>
#include <cstring>

#include "text/code_page.h"

namespace {

char32_t Fold(char32_t c)
{
    bool upper = (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0xFF21 && c <= 0xFF3A);
    return upper ? c + 0x20 : c;
}

// The folded code point of the character at `p`, and `p` moved past it. Bytes that are no
// character keep their value above every code point, so that unequal bytes never compare equal.
char32_t NextKey(const tarn::text::CodePage& page, const unsigned char*& p)
{
    size_t length = page.CharLength(p, SIZE_MAX);
    char32_t c = page.Decode(p, length);
    char32_t key = c != tarn::text::kNoCharacter ? Fold(c) : 0x110000 + (length == 1 ? p[0] : (p[0] << 8 | p[1]));
    p += length;
    return key;
}

}  // namespace

int lstrcmpiA(LPCSTR first, LPCSTR second)
{
    if (!first || !second) return (first ? 1 : 0) - (second ? 1 : 0);
    const tarn::text::CodePage& page = tarn::text::Ansi();
    auto p = reinterpret_cast<const unsigned char*>(first);
    auto q = reinterpret_cast<const unsigned char*>(second);
    while (*p && *q) {
        char32_t a = NextKey(page, p);
        char32_t b = NextKey(page, q);
        if (a != b) return a < b ? -1 : 1;
    }
    return (*p ? 1 : 0) - (*q ? 1 : 0);
}

int lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }
