/*
 * Looks up system error texts in a fixed English table and hands them out through FormatMessageA.
 * A request passes checks on its flags, language, code and inserts in that order, and the first
 * that fails sets the last error and returns 0. The text then goes either into the caller's buffer
 * or into a new block from LocalAlloc, which the caller has to free with LocalFree.
 */
#include <algorithm>
#include <cstring>

#include "process/process.h"

// The two default languages have a neutral primary part and differ from LANG_NEUTRAL in the
// sublanguage bits, so IsEnglishOrDefault has to compare them whole.
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)

namespace {

// Holds either a plain Win32 code or a full HRESULT, matched exactly after FindText has unwrapped
// the code.
struct SystemMessage {
    uint32_t code;
    const char* text;
};

// The system's English texts for the codes this system and its platform layer can meet,
// with the line end that the message table gives every text.
const SystemMessage kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {7, "The storage control blocks were destroyed.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {9, "The storage control block address is invalid.\r\n"},
    {10, "The environment is incorrect.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is "
           "corrupted, or the system's memory image of the file is corrupted, or the file could not be "
           "recovered because the alternate copy or log was absent or corrupted.\r\n"},
    {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not "
           "read in, or write out, or flush, one of the files that contain the system's image of the "
           "registry.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
    {1225, "The remote computer refused the network connection.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1722, "The RPC server is unavailable.\r\n"},
    // COM's own results that have texts of their own.
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80010002, "Call was canceled by the message filter.\r\n"},
    {0x80010105, "The server threw an exception.\r\n"},
    {0x80010108, "The object invoked has disconnected from its clients.\r\n"},
    {0x80010117, "Call context cannot be accessed after call completed.\r\n"},
    {0x8001011F, "This operation returned because the timeout period expired.\r\n"},
    {0x80010140, "Call Cancellation is disabled\r\n"},
    {0x80020003, "Member not found.\r\n"},
    {0x80020005, "Type mismatch.\r\n"},
    {0x80020006, "Unknown name.\r\n"},
    {0x80020009, "Exception occurred.\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x800401F0, "CoInitialize has not been called.\r\n"},
    {0x800401F3, "Invalid class string\r\n"},
    {0x80080005, "Server execution failed\r\n"},
    {0x80080008, "Object server is stopping when OLE service contacts it\r\n"},
};

// 0x80070005 is looked up as 5 and gives "Access is denied.", while 0x80004005 has another upper
// half and is matched whole. The result points into the static table and must not be freed; null
// means the code has no entry.
const char* FindText(uint32_t code)
{
    // A Win32 code wrapped in an HRESULT reads as the code itself.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFF;
    for (const SystemMessage& message : kMessages)
        if (message.code == code) return message.text;
    return nullptr;
}

bool IsEnglishOrDefault(DWORD language)
{
    // The low 10 bits hold the primary language, so each English variant is accepted: 0x0409 and
    // 0x0809 both give 9.
    WORD primary = language & 0x3FF;
    return language == LANG_NEUTRAL || language == LANG_USER_DEFAULT || language == LANG_SYSTEM_DEFAULT ||
           primary == LANG_ENGLISH;
}

bool HasInserts(const char* text)
{
    // Finds a percent sign followed by a digit from 1 to 9, as in the texts for 193 and 317. The
    // search goes on after each percent sign that has no such digit.
    for (const char* p = std::strchr(text, '%'); p; p = std::strchr(p + 1, '%'))
        if (p[1] >= '1' && p[1] <= '9') return true;
    return false;
}

// Returns the 0 that tells the caller of FormatMessageA to read the last error.
DWORD Fail(DWORD code)
{
    SetLastError(code);
    return 0;
}

}  // namespace

// Only the system's table. Inserts are never filled in: a text that has some is given only
// with FORMAT_MESSAGE_IGNORE_INSERTS, since reading arguments that a caller did not pass is
// how such a call goes wrong. The width bits are not applied; every text is one line.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list*)
{
    // With this flag the buffer argument is really the address of a pointer that receives the new
    // block, which is why it is cast to LPSTR*.
    bool allocate = flags & FORMAT_MESSAGE_ALLOCATE_BUFFER;
    if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
    // Cleared before the other checks, so that a caller who frees the pointer after a failure
    // passes null and not a stray address.
    if (allocate) *reinterpret_cast<LPSTR*>(buffer) = nullptr;
    // The text has to come from the system table; a caller's own format string is refused even
    // when both flags are set.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!IsEnglishOrDefault(languageId)) return Fail(ERROR_RESOURCE_LANG_NOT_FOUND);

    const char* text = FindText(messageId);
    if (!text) return Fail(ERROR_MR_MID_NOT_FOUND);
    // Tested after the lookup, because it depends on the text found: code 5 works without the
    // ignore flag, code 193 does not.
    if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && HasInserts(text)) return Fail(ERROR_INVALID_PARAMETER);

    // The length leaves out the terminator, as does the return value. "Access is denied." with its
    // line end counts 19, so it needs a buffer of 20.
    DWORD length = static_cast<DWORD>(std::strlen(text));
    if (allocate) {
        // The caller's size is the least that the buffer holds.
        auto block = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, std::max<SIZE_T>(size, length + 1)));
        // Replaces whatever error LocalAlloc has set, so the caller sees one code for a failed
        // allocation. The pointer cleared above stays null.
        if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(block, text, length + 1);
        *reinterpret_cast<LPSTR*>(buffer) = block;
        return length;
    }
    // A buffer that is too small is left untouched; the text is not cut to fit. A size equal to
    // the length also fails, since the terminator needs its place.
    if (size < length + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text, length + 1);
    return length;
}
