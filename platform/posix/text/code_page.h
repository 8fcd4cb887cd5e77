// One 8-bit code page as the text services see it, and how an identifier finds it.
#pragma once

#include <cstddef>
#include <string>

#include "text/text.h"

namespace tarn::text {

// What Decode answers for bytes that stand for no character of the code page.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

class CodePage {
public:
    virtual ~CodePage() = default;
    virtual bool IsLeadByte(BYTE byte) const = 0;
    // Bytes of the character at `p`: at least 1, at most `available`, never past a NUL.
    virtual size_t CharLength(const unsigned char* p, size_t available) const = 0;
    // The code point of the character of `length` bytes at `p`, or kNoCharacter.
    virtual char32_t Decode(const unsigned char* p, size_t length) const = 0;
    // Appends the bytes of a code point; false when the code page has none for it.
    virtual bool Encode(char32_t codePoint, std::string& out) const = 0;
    // What bytes that are no character become in UTF-16.
    virtual char32_t Replacement() const = 0;
    // UTF-8 reaches every code point, so Windows takes no default character for it.
    virtual bool IsUnicode() const = 0;
};

const CodePage& Utf8();
// Null when the system's converter has no table for 932.
const CodePage* ShiftJis();

// The code page of an identifier (CP_ACP and CP_THREAD_ACP resolved); null when not served.
const CodePage* Find(UINT codePage);
// The process ANSI code page.
const CodePage& Ansi();

}  // namespace tarn::text
