/*
 * Sorts out a script's encoding before anything else reads it, leaving *text untouched when it
 * refuses.
 */
#include "ScriptText.h"

#include <algorithm>

bool LooksLikeUtf16(const std::string& bytes)
{
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return true;
    // Without a mark: ASCII text in UTF-16 has a NUL in every other byte.
    size_t pairs = std::min<size_t>(bytes.size() / 2, 16), nuls = 0;
    // Exactly one NUL per pair counts, so "A\0B\0" scores 2 of 2 in either byte order, while a
    // pair of two NULs scores nothing.
    for (size_t i = 0; i < pairs; ++i) nuls += (bytes[2 * i] == 0) != (bytes[2 * i + 1] == 0);
    return pairs >= 2 && nuls == pairs;
}

bool TakeScriptText(const std::string& bytes, std::string* text, std::string* error)
{
    if (LooksLikeUtf16(bytes)) {
        *error = "the script is UTF-16 text; registry scripts are 8-bit text in the code page "
                 "(convert it, e.g. iconv -f UTF-16 -t UTF-8)";
        return false;
    }
    // Offsets into *text start after the mark, so the first visible character is column 1.
    const bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    *text = bom ? bytes.substr(3) : bytes;
    return true;
}
