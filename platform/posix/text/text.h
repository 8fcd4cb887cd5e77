// Code pages and the 8-bit/UTF-16 text services.
//
// The process ANSI code page (CP_ACP) is UTF-8 (65001): a character is one whole UTF-8
// sequence, and a malformed sequence counts one byte per character. Code page 932 (Shift-JIS,
// Windows' own table, through iconv) is the one double-byte code page, with lead bytes
// 0x81-0x9F and 0xE0-0xFC; a lead byte followed by the text's NUL is a character of its own.
// CharNextA, IsDBCSLeadByte and lstrcmpiA follow the process ANSI code page, as on Windows;
// CP_THREAD_ACP is the calling thread's code page, which is the process's until the thread
// chooses one.
#pragma once

#include "base/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define ERROR_INVALID_FLAGS 1004L

UINT GetACP();

// At the terminating NUL the position stays where it is; a null text gives null.
LPSTR CharNextA(LPCSTR text);
// One UTF-16 unit, or a whole surrogate pair.
LPWSTR CharNextW(LPCWSTR text);
BOOL IsDBCSLeadByte(BYTE byte);
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte);

// Case-insensitive, character by character in the process ANSI code page: letters of ASCII,
// Latin-1 and the full-width forms are folded to lower case, then characters compare by
// their Unicode code points (a byte that is no character sorts after every character).
// This stands in for the locale's word order of Windows. Null sorts before any text.
int lstrcmpiA(LPCSTR first, LPCSTR second);
int lstrlenA(LPCSTR text);

// Code points that the code page cannot represent become its default character ('?', or the
// caller's), and input that is no character becomes U+FFFD (UTF-8) or U+30FB (932, as
// Windows' table gives), unless the caller asks for failure with the *_ERR_INVALID_CHARS flag.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wideSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int units, LPSTR text, int size,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

// Unsigned decimal text, 0 to 4294967295, with blanks around it and an optional leading
// "+"; "-" is taken only before a zero value. The locale and the flags are not consulted.
// DISP_E_TYPEMISMATCH for any other text, DISP_E_OVERFLOW for a number out of range.
HRESULT VarUI4FromStr(LPCOLESTR text, LCID locale, ULONG flags, ULONG* value);

namespace tarn {

// Chooses the process ANSI code page; FALSE (and nothing changes) for one we do not serve.
BOOL SetAnsiCodePage(UINT codePage);
// Chooses the calling thread's code page; 0 gives it back the process's.
BOOL SetThreadCodePage(UINT codePage);

// Sets the process and the calling thread to one code page for a scope, for tests.
class CodePageScope {
public:
    explicit CodePageScope(UINT codePage);
    ~CodePageScope();
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

private:
    UINT process_;
    UINT thread_;
};

}  // namespace tarn
