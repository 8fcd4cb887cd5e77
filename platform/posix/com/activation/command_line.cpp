#include "com/activation/command_line.h"

#include "text/text.h"

namespace tarn::com::activation {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Appends the character at `at` whole, so a trail byte of the code page is never taken for a
// quote or a backslash; returns the position after it.
const char* Take(const char* at, std::string* into)
{
    const char* next = CharNextA(at);
    if (next == at) next = at + 1;
    into->append(at, next);
    return next;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> arguments;
    const char* at = line.c_str();
    std::string program;
    // The program name knows no escapes: a path may end in a backslash.
    if (*at == '"') {
        ++at;
        while (*at && *at != '"') at = Take(at, &program);
        if (*at == '"') ++at;
    } else {
        while (*at && !IsBlank(*at)) at = Take(at, &program);
    }
    arguments.push_back(program);
    for (;;) {
        while (IsBlank(*at)) ++at;
        if (!*at) break;
        std::string argument;
        bool quoted = false;
        while (*at && (quoted || !IsBlank(*at))) {
            if (*at == '\\') {
                size_t backslashes = 0;
                while (at[backslashes] == '\\') ++backslashes;
                if (at[backslashes] != '"') {
                    argument.append(backslashes, '\\');
                    at += backslashes;
                    continue;
                }
                argument.append(backslashes / 2, '\\');
                at += backslashes;
                if (backslashes % 2) {
                    argument += '"';
                    ++at;
                    continue;
                }
            }
            if (*at == '"') {
                if (quoted && at[1] == '"') {
                    argument += '"';
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            at = Take(at, &argument);
        }
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace tarn::com::activation
