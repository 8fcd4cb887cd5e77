/*
 * Compares names without regard to case and converts between UTF-16 and UTF-8. Both converters
 * walk the input one character at a time through a 32-bit code point and put U+FFFD in place of
 * what they cannot decode, so neither reports an error.
 */
#include "typelib/text.h"

#include <cstdio>

namespace tarn::typelib {
namespace {

char16_t Fold(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return c + 32;
    // Capitals here sit 32 below their small letters, except 0xD7, the multiplication sign, whose
    // counterpart 0xF7 is the division sign. 0xDF is a small letter already and stays outside the
    // range.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool SameName(const OLECHAR* name, const std::u16string& known)
{
    size_t i = 0;
    for (; name[i]; ++i)
        if (i >= known.size() || Fold(name[i]) != Fold(known[i])) return false;
    // `known` must be used up as well: "Foo" against "FooBar" leaves the loop at 3 and fails here.
    return i == known.size();
}

std::string ToNarrow(const OLECHAR* text)
{
    std::string out;
    for (size_t i = 0; text && text[i]; ++i) {
        char32_t c = text[i];
        // Looking one unit ahead stays within the text: text[i] is not zero, so text[i + 1] is at
        // worst the terminator, which fails the test.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate has no 8-bit form
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string ToWide(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = (unsigned char)text[i];
        // The top bits of the lead byte give the length; 0 marks a byte that cannot begin a
        // character, such as a stray trail byte.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char trail = (unsigned char)text[i + k];
            valid = (trail >> 6) == 2;
            c = (c << 6) | (trail & 0x3F);
        }
        if (!valid) {
            out += u'\uFFFD';
            // Only one byte is skipped, so decoding resumes at the very next one: E2 followed by a
            // final "A" gives U+FFFD and then "A".
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // Splits the code point into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
            // gives D83D and DE00.
            c -= 0x10000;
            out += (char16_t)(0xD800 + (c >> 10));
            out += (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            out += (char16_t)c;
        }
        i += length;
    }
    return out;
}

}  // namespace tarn::typelib
