/*
 * Answers whether a debugger is present and routes debug text to a sink or to stderr. Wide text is
 * converted to UTF-8, and ANSI text goes through the wide form unless the code page is already
 * UTF-8. The presence setting and the sink are atomics shared by all threads.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "process/process.h"
#include "text/text.h"

namespace {

std::atomic<tarn::DebuggerPresence> g_presence{tarn::DebuggerPresence::Real};
std::atomic<tarn::DebugOutputSink> g_sink{nullptr};

// A tracer (gdb, strace, lldb) shows as a non-zero TracerPid.
bool TracerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number starts after the 10 characters of the label and strtol skips the tab, so a
        // value of 42 means traced and 0 not.
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

// Debugger output goes out as UTF-8, whatever the ANSI code page, since that is what a
// terminal or a log reads.
void Emit(const char* text)
{
    // Loaded once, so a sink removed by another thread meanwhile cannot turn into a null call.
    if (tarn::DebugOutputSink sink = g_sink.load()) {
        sink(text);
        return;
    }
    if (IsDebuggerPresent()) std::fputs(text, stderr);
}

}  // namespace

namespace tarn {

void SetDebuggerPresence(DebuggerPresence presence) { g_presence = presence; }

// Returns the previous sink, which lets a caller put it back.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) { return g_sink.exchange(sink); }

}  // namespace tarn

BOOL IsDebuggerPresent()
{
    switch (g_presence.load()) {
    case tarn::DebuggerPresence::Attached: return TRUE;
    case tarn::DebuggerPresence::Absent: return FALSE;
    case tarn::DebuggerPresence::Real: break;
    }
    return TracerAttached() ? TRUE : FALSE;
}

void OutputDebugStringA(LPCSTR text)
{
    if (!text) return;
    if (GetACP() == CP_UTF8) {
        Emit(text);
        return;
    }
    // A length of -1 includes the terminator in the size, so a result of 0 means failure.
    int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0) return;
    std::u16string wide(static_cast<size_t>(size), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size) != size) return;
    OutputDebugStringW(wide.c_str());
}

void OutputDebugStringW(LPCWSTR text)
{
    if (!text) return;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    std::string converted(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr) != size) return;
    Emit(converted.c_str());
}
