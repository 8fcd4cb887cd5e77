/*
 * Walks at most kShownTextLimit bytes once and copies them into a ShownText, putting what Escape
 * returns in place of each control character; length still counts the whole input.
 */
#include "PeerText.h"

#include <cstdio>

namespace {

std::string Escape(unsigned code)
{
    switch (code) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case 0x1B: return "\\e";
    }
    char text[8];
    std::snprintf(text, sizeof text, code < 0x100 ? "\\x%02X" : "\\u%04X", code);
    return text;
}

}  // namespace

ShownText ShowPeerText(const std::string& text)
{
    ShownText shown;
    shown.length = text.size();
    size_t end = text.size();
    if (end > kShownTextLimit) {
        // A three-byte character that starts at byte 65535 has a continuation byte at 65536, so
        // end steps back to 65535 and the character is left out whole.
        end = kShownTextLimit;
        // Not in the middle of a character.
        while (end > 0 && ((unsigned char)text[end] & 0xC0) == 0x80) --end;
        shown.cut = true;
    }
    shown.shownBytes = end;
    for (size_t i = 0; i < end; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F) {
            shown.text += Escape(c);
            shown.escaped = true;
        } else if (c == 0xC2 && i + 1 < end && (unsigned char)text[i + 1] >= 0x80 && (unsigned char)text[i + 1] <= 0x9F) {
            // A C1 control, such as the single-character escape sequence introducer U+009B.
            shown.text += Escape((unsigned char)text[++i]);
            shown.escaped = true;
        } else {
            shown.text += (char)c;
        }
    }
    return shown;
}
