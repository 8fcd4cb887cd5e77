// The process: its command line, the debugger, system message texts and local memory.
#pragma once

#include <cstdarg>
#include <string>

#include "base/types.h"

#define ERROR_MR_MID_NOT_FOUND 317L

// The entry point of the system; the entry library's main calls it once.
#define SW_SHOWDEFAULT 10
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show);

// The whole command line: the program path, then the arguments, each quoted the way the
// C runtime of Windows parses them back.
LPSTR GetCommandLineA();

BOOL IsDebuggerPresent();
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

// System message texts, in English, each ending with "\r\n" as the system gives it.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL block);

namespace tarn {

// Records the process's arguments; the entry library's main calls it first. Without it the
// command line is read from /proc/self/cmdline.
void SetCommandLine(int argc, const char* const* argv);
// One argument as it stands on the command line.
std::string QuoteArgument(const char* argument);
// The text after the program path and the blanks that follow it, as WinMain receives it.
LPSTR ArgumentText(LPSTR commandLine);

// The instance handle of the executable; the module services map it to the executable file.
HINSTANCE ExecutableInstance();

// The process exit status keeps 8 bits: the result's low byte, or 1 where that byte is 0
// but the result is not S_OK, so that a failure never reads as success.
int ExitStatusFromResult(HRESULT result);

// Whether IsDebuggerPresent asks the system or answers as a test chose.
enum class DebuggerPresence { Real, Attached, Absent };
void SetDebuggerPresence(DebuggerPresence presence);

// Receives every text given to OutputDebugString (as UTF-8) in place of the debugger, so that
// tests see it; null gives the output back to stderr while a debugger is attached.
using DebugOutputSink = void (*)(const char* text);
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace tarn
