/*
 * Converts between a code page's bytes and UTF-16, one code point at a time. Both directions check
 * the arguments and flags, build the whole result in a string and hand it to Deliver, so a call
 * that asks for the size and the call that fills the buffer count alike. A failure returns 0 with
 * the last error set and leaves the target buffer untouched.
 */
#include <climits>
#include <cstring>
#include <string>

#include "text/code_page.h"

namespace {

using tarn::text::CodePage;

int Fail(DWORD code)
{
    SetLastError(code);
    return 0;
}

void AppendUtf16(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

size_t WideLength(LPCWSTR text)
{
    size_t length = 0;
    while (text[length]) ++length;
    return length;
}

// Windows' size contract: a size of 0 asks how much room the result needs; a result that does
// not fit is refused whole.
template <typename Unit>
int Deliver(const std::basic_string<Unit>& result, Unit* target, int size)
{
    // The length is returned as an int, so a longer result could not be reported.
    if (result.size() > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    if (size == 0) return static_cast<int>(result.size());
    if (result.size() > static_cast<size_t>(size)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // No terminator is added: the result ends with one only when the input's own was converted.
    std::memcpy(target, result.data(), result.size() * sizeof(Unit));
    return static_cast<int>(result.size());
}

// The bytes that stand for a character the code page cannot write: the first character of
// the caller's default, or "?".
std::string DefaultBytes(const CodePage& page, LPCSTR defaultChar)
{
    if (!defaultChar) return "?";
    // An empty default still yields one byte, the NUL, so the character it replaces does not
    // vanish.
    if (*defaultChar == '\0') return std::string(1, '\0');
    auto bytes = reinterpret_cast<const unsigned char*>(defaultChar);
    // A double-byte default is taken whole; whatever follows its first character is ignored.
    return std::string(defaultChar, page.CharLength(bytes, SIZE_MAX));
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wideSize)
{
    const CodePage* page = tarn::text::Find(codePage);
    // -1 is the one negative length allowed and means that the text ends at its NUL. The same
    // buffer cannot be both source and target.
    if (!page || !text || bytes == 0 || bytes < -1 || wideSize < 0 || (wideSize > 0 && !wide) ||
        static_cast<const void*>(text) == static_cast<const void*>(wide))
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD known = page->IsUnicode() ? MB_ERR_INVALID_CHARS
                                    : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    // Flags outside the code page's set are refused, and so are precomposed and composite
    // together, which contradict each other.
    if ((flags & ~known) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE))) return Fail(ERROR_INVALID_FLAGS);

    auto p = reinterpret_cast<const unsigned char*>(text);
    // With -1 the terminator is converted too: "abc" counts 4 bytes.
    size_t left = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
    std::u16string result;
    while (left > 0) {
        // The length is at least 1 and at most `left`, so the loop ends and `left` cannot wrap
        // below zero.
        size_t length = page->CharLength(p, left);
        char32_t c = page->Decode(p, length);
        if (c == tarn::text::kNoCharacter) {
            if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
            c = page->Replacement();
        }
        AppendUtf16(c, result);
        p += length;
        left -= length;
    }
    return Deliver(result, wide, wideSize);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int units, LPSTR text, int size,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    const CodePage* page = tarn::text::Find(codePage);
    if (!page || !wide || units == 0 || units < -1 || size < 0 || (size > 0 && !text) ||
        static_cast<const void*>(text) == static_cast<const void*>(wide))
        return Fail(ERROR_INVALID_PARAMETER);
    if (page->IsUnicode() && (defaultChar || usedDefaultChar)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD known = page->IsUnicode()
                      ? WC_ERR_INVALID_CHARS
                      : WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
    if (flags & ~known) return Fail(ERROR_INVALID_FLAGS);

    size_t length = units == -1 ? WideLength(wide) + 1 : static_cast<size_t>(units);
    std::string fallback = DefaultBytes(*page, defaultChar);
    bool usedDefault = false;
    std::string result;
    for (size_t i = 0; i < length; ++i) {
        char32_t c = wide[i];
        bool lone = false;
        // The bound on i + 1 keeps a counted input from being read past its end; a high surrogate
        // in last place is lone. 0xD83D 0xDE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i
        // skips the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            lone = true;
        if (page->IsUnicode()) {
            // A lone surrogate is no character: it becomes U+FFFD unless the caller refuses it.
            if (lone && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
            page->Encode(lone ? 0xFFFD : c, result);
        } else if (lone || !page->Encode(c, result)) {
            // The fallback is added as bytes, without going through Encode.
            result += fallback;
            usedDefault = true;
        }
    }
    // Set before the size is looked at, so a call that only asks for the size, or whose buffer is
    // too small, learns it too.
    if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return Deliver(result, text, size);
}
