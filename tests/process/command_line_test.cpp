/*
 * Checks how an argument vector is joined into one command line and how the text after the program
 * name is found again. SetCommandLine quotes and stores the line, GetCommandLineA returns it and
 * ArgumentText skips the program. The stored line belongs to the whole process, so each test sets
 * its own before reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace {

struct LineCase {
    std::vector<const char*> argv;
    const char* line;
    const char* arguments;
};

const LineCase kLines[] = {
    {{"/usr/bin/tarn", "-Embedding"}, "/usr/bin/tarn -Embedding", "-Embedding"},
    {{"/opt/My Apps/tarn", "/RegServer"}, "\"/opt/My Apps/tarn\" /RegServer", "/RegServer"},
    {{"/usr/bin/tarn"}, "/usr/bin/tarn", ""},
    {{"tarn", ""}, "tarn \"\"", "\"\""},
    {{"tarn", "a\tb", "c d"}, "tarn \"a\tb\" \"c d\"", "\"a\tb\" \"c d\""},
    {{"tarn", "say \"hi\""}, "tarn \"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
    {{"tarn", "C:\\dir\\"}, "tarn C:\\dir\\", "C:\\dir\\"},
    {{"tarn", "C:\\my dir\\"}, "tarn \"C:\\my dir\\\\\"", "\"C:\\my dir\\\\\""},
    {{"tarn", "a\\\"b"}, "tarn a\\\\\\\"b", "a\\\\\\\"b"},
    {{"/a \"b\\\" c/tarn", "/RegServer"}, "\"/a \\\"b\\\\\\\" c/tarn\" /RegServer", "/RegServer"},
};

TEST(CommandLine, QuotesArgumentsSoTheyParseBack)
{
    for (const LineCase& c : kLines) {
        tarn::SetCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_STREQ(GetCommandLineA(), c.line) << c.argv[0];
        // The last table row has an escaped quote and a blank within the program name; neither may
        // end it early.
        EXPECT_STREQ(tarn::ArgumentText(GetCommandLineA()), c.arguments) << c.line;
    }
}

TEST(CommandLine, EarlierLineStaysReadable)
{
    const char* first[] = {"one", "two"};
    const char* second[] = {"three"};
    tarn::SetCommandLine(2, first);
    // Callers may hold on to this pointer, so a later SetCommandLine must not free or overwrite
    // its text.
    LPSTR kept = GetCommandLineA();
    tarn::SetCommandLine(1, second);
    EXPECT_STREQ(kept, "one two");
    EXPECT_STREQ(GetCommandLineA(), "three");
}

TEST(CommandLine, TrailByteOfDoubleByteCharacterIsNoBackslash)
{
    // 0x95 0x5C is one character under 932; under UTF-8 the 0x5C is a backslash of its own
    // and must be doubled before the quote.
    const char* argument = "\x95\x5C\"";
    {
        tarn::CodePageScope japanese(932);
        EXPECT_EQ(tarn::QuoteArgument(argument), "\x95\x5C\\\"");
    }
    // The same three bytes now grow to five, 95 5C 5C 5C 22, against four under 932.
    EXPECT_EQ(tarn::QuoteArgument(argument), "\x95\\\\\\\"");
}

TEST(CommandLine, ArgumentTextOfNothing)
{
    EXPECT_EQ(tarn::ArgumentText(nullptr), nullptr);
    char empty[] = "";
    EXPECT_STREQ(tarn::ArgumentText(empty), "");
}

}  // namespace
