// A registry script's bytes as the engine reads them: 8-bit text in the tool's code page.
#pragma once

#include <string>

// Skips a UTF-8 byte-order mark. UTF-16 text (a byte-order mark of either order, or a NUL in
// every other byte of the start) is refused with a message that tells how to convert it.
bool TakeScriptText(const std::string& bytes, std::string* text, std::string* error);
// True when `bytes` start like UTF-16 little- or big-endian text.
bool LooksLikeUtf16(const std::string& bytes);
