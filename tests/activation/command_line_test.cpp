#include <gtest/gtest.h>

#include "platform/posix/com/activation/command_line.h"

using tarn::com::activation::SplitCommandLine;
using Arguments = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsQuotingRules)
{
    struct Case {
        const char* line;
        Arguments expected;
    } cases[] = {
        {R"(/opt/tarn/tarnlauncher)", {"/opt/tarn/tarnlauncher"}},
        {R"("/opt/my tarn/tarnlauncher")", {"/opt/my tarn/tarnlauncher"}},
        {R"("/opt/my tarn/tarnlauncher" /Automation)", {"/opt/my tarn/tarnlauncher", "/Automation"}},
        {"server\t a  \tb  ", {"server", "a", "b"}},
        // The program name takes backslashes as they are, even before its closing quote.
        {R"("C:\Program Files\Tarn\" next)", {R"(C:\Program Files\Tarn\)", "next"}},
        {R"(C:\tarn\srv.exe a\\b)", {R"(C:\tarn\srv.exe)", R"(a\\b)"}},
        // 2n backslashes and a quote: n backslashes, and the quote toggles quoting.
        {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
        {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        {R"(p a\"b)", {"p", R"(a"b)"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {R"(p "a \"quoted\" word")", {"p", R"(a "quoted" word)"}},
        // Quotes may open and close anywhere in an argument; "" inside quotes is a quote.
        {R"(p ab"c d"ef)", {"p", "abc def"}},
        {R"(p "a""b")", {"p", R"(a"b)"}},
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p "unterminated tail)", {"p", "unterminated tail"}},
        // A line that starts with a blank has an empty program name.
        {" p a", {"", "p", "a"}},
        {"", {""}},
        {"\"p\xC3\xA4th\\\" \xE6\x97\xA5\\\"x", {"p\xC3\xA4th\\", "\xE6\x97\xA5\"x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "line: " << c.line;
    }
}
