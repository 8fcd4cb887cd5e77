#include "text/code_page.h"

namespace tarn::text {
namespace {

bool InRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

class Utf8CodePage final : public CodePage {
public:
    bool IsLeadByte(BYTE) const override { return false; }

    // Only well-formed sequences (no overlong forms, no surrogates, nothing past U+10FFFF) are
    // one character; any other byte is a character of its own. The bytes are read one at a
    // time and the first that does not fit ends the look, so the NUL is never passed.
    size_t CharLength(const unsigned char* p, size_t available) const override
    {
        unsigned char lead = p[0];
        size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) return 1;
        if (InRange(lead, 0xC2, 0xDF)) length = 2;
        else if (InRange(lead, 0xE0, 0xEF)) length = 3;
        else if (InRange(lead, 0xF0, 0xF4)) length = 4;
        else return 1;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        if (available < length) return 1;
        if (!InRange(p[1], low, high)) return 1;
        for (size_t i = 2; i < length; ++i)
            if (!InRange(p[i], 0x80, 0xBF)) return 1;
        return length;
    }

    char32_t Decode(const unsigned char* p, size_t length) const override
    {
        if (length == 1) return p[0] < 0x80 ? p[0] : kNoCharacter;
        char32_t codePoint = p[0] & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) codePoint = (codePoint << 6) | (p[i] & 0x3F);
        return codePoint;
    }

    bool Encode(char32_t c, std::string& out) const override
    {
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return true;
    }

    char32_t Replacement() const override { return 0xFFFD; }
    bool IsUnicode() const override { return true; }
};

}  // namespace

const CodePage& Utf8()
{
    static const Utf8CodePage page;
    return page;
}

}  // namespace tarn::text
