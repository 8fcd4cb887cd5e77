#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <vector>

#include "process/process.h"
#include "text/text.h"

namespace {

std::mutex g_lineLock;
// Every line handed out stays alive: a caller may hold GetCommandLineA's pointer for as long
// as the process runs, even when a test records another line.
std::list<std::string> g_lines;
LPSTR g_current = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string LineFrom(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += tarn::QuoteArgument(argument.c_str());
    }
    return line;
}

std::vector<std::string> ArgumentsOfThisProcess()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

LPSTR Keep(std::string line)
{
    g_lines.push_back(std::move(line));
    g_current = g_lines.back().data();
    return g_current;
}

}  // namespace

namespace tarn {

void SetCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i]) arguments.emplace_back(argv[i]);
    std::lock_guard<std::mutex> hold(g_lineLock);
    Keep(LineFrom(arguments));
}

// The C runtime's rules, so that the line parses back into the same arguments: quotes around
// an argument with blanks (or none at all), a backslash before each quote inside, and the
// backslashes just before a quote doubled. Characters are stepped whole, so the trail byte
// of a double-byte character is never taken for a backslash.
std::string QuoteArgument(const char* argument)
{
    if (!argument) argument = "";
    bool quoted = *argument == '\0';
    for (const char* p = argument; *p; ++p)
        if (IsBlank(*p)) quoted = true;

    std::string text;
    if (quoted) text += '"';
    size_t backslashes = 0;
    for (const char* p = argument; *p;) {
        const char* next = CharNextA(p);
        bool single = next - p == 1;
        if (single && *p == '\\') {
            ++backslashes;
            p = next;
            continue;
        }
        text.append(single && *p == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text.append(p, next);
        p = next;
    }
    text.append(quoted ? backslashes * 2 : backslashes, '\\');
    if (quoted) text += '"';
    return text;
}

LPSTR ArgumentText(LPSTR commandLine)
{
    if (!commandLine) return nullptr;
    char* p = commandLine;
    bool inQuotes = false;
    while (*p && (inQuotes || !IsBlank(*p))) {
        char* next = CharNextA(p);
        if (next - p == 1 && *p == '\\') {
            char* run = p;
            while (*p == '\\') ++p;
            // An odd run escapes the quote after it; an even run leaves it to open or close.
            if (*p == '"' && (p - run) % 2 == 1) ++p;
            continue;
        }
        if (next - p == 1 && *p == '"') inQuotes = !inQuotes;
        p = next;
    }
    while (IsBlank(*p)) ++p;
    return p;
}

}  // namespace tarn

LPSTR GetCommandLineA()
{
    std::lock_guard<std::mutex> hold(g_lineLock);
    if (g_current) return g_current;
    return Keep(LineFrom(ArgumentsOfThisProcess()));
}
