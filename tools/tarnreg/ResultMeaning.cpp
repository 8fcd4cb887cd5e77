/*
 * Puts a result into words: DescribeResult writes the hex number, and Meaning adds a fixed phrase
 * or, for a Win32 code, the system's message.
 */
#include "ResultMeaning.h"

#include <cstdio>

namespace {

std::string Meaning(HRESULT result)
{
    // Looked up before the system's messages, so 0x8007000E, itself a Win32 code, gets the words
    // given here.
    switch ((uint32_t)result) {
    case 0x80020009: return "the script is not well formed";
    case 0x80004005: return "unspecified failure";
    case 0x8007000E: return "out of memory";
    case 0x80020005: return "type mismatch: not a number";
    case 0x8002000A: return "the number is out of range";
    }
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
        char text[256] = {};
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      HRESULT_CODE(result), 0, text, sizeof text, nullptr);
        // System messages usually end in a full stop and a line break, which would break up a
        // one-line report.
        while (length && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
            text[--length] = 0;
        if (length) return text;
    }
    return "unknown failure";
}

}  // namespace

std::string DescribeResult(HRESULT result)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", (unsigned)result);
    return std::string(hex) + ": " + Meaning(result);
}
