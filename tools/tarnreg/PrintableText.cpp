/*
 * Turns text in the ANSI code page into UTF-8 that holds no raw control characters. ASCII is
 * handled byte by byte; everything else goes one character at a time through UTF-16 to UTF-8, and
 * what cannot be converted is shown as escaped bytes.
 */
#include "PrintableText.h"

#include <cstdio>

#include "platform/system.h"

namespace {

void AppendEscaped(std::string* out, unsigned char byte)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    *out += escape;
}

}  // namespace

std::string Printable(const std::string& text)
{
    std::string out;
    const char* end = text.data() + text.size();
    for (const char* at = text.data(); at < end;) {
        unsigned char byte = (unsigned char)*at;
        if (byte < 0x80) {
            if (byte == '\t') out += "\\t";
            else if (byte == '\n') out += "\\n";
            else if (byte == '\r') out += "\\r";
            else if (byte < 0x20 || byte == 0x7F) AppendEscaped(&out, byte);
            else out += (char)byte;
            ++at;
            continue;
        }
        // One character of the code page (a NUL inside the text ends CharNextA's step early).
        const char* next = byte ? CharNextA(at) : at + 1;
        // The step is kept to at least one byte and within the text, so the loop ends and converts
        // nothing past it.
        if (next <= at || next > end) next = at + 1;
        WCHAR wide[4];
        int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, at, (int)(next - at), wide, 4);
        // U+0080 to U+009F are control characters that some terminals obey, so they are escaped
        // like the ASCII ones.
        bool control = units == 1 && wide[0] >= 0x80 && wide[0] < 0xA0;
        char utf8[16];
        int bytes = units > 0 && !control ? WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr) : 0;
        if (bytes > 0) {
            out.append(utf8, (size_t)bytes);
        } else {
            for (const char* p = at; p < next; ++p) AppendEscaped(&out, (unsigned char)*p);
        }
        at = next;
    }
    return out;
}
