/*
 * Runs tarnreg as a child process on short scripts and checks its exit status and its messages.
 * Each call of the fixture's helper writes the script to one file, which the next call overwrites,
 * puts that file's path into the command line and hands back the exit status with the combined
 * output. The calls of one test share a registry file in the test's own folder, so a register, an
 * export and an unregister build on each other and their order matters. Status 0 means success, 1
 * a script or key that failed, and 2 a command line that was refused. The tests are built only
 * where TARNREG_PATH is defined.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#ifdef TARNREG_PATH

namespace {

// Joining the two streams lets a test look for a message without knowing which one carries it, and
// an empty text shows that both were silent.
struct Outcome {
    int exit;
    std::string output;  // stdout, then stderr
};

// Every test starts with a folder of its own, so nothing that one test registers is there for
// another.
class TarnregTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path would turn the names built from it into /script.rgs and /registry.db; a
        // fatal failure here keeps the test body from running.
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
    }

    // Runs tarnreg with the words of `args`, without a shell; the first "@" stands for a file
    // holding `script`, and "< @" gives it that file as its standard input.
    Outcome Tarnreg(const std::string& args, const std::string& script = "")
    {
        std::string path = m_dir + "/script.rgs";
        // The temporary stream closes at the end of this statement, so the whole script is on disk
        // before the child starts. Binary mode keeps the line ends as the test wrote them.
        std::ofstream(path, std::ios::binary) << script;
        ChildOptions options = ChildOptions().Environment({"TARN_REGISTRY=" + m_dir + "/registry.db"}).PipeErrors();
        std::vector<std::string> argv{TARNREG_PATH};
        // Only the first "@" becomes the path: "check @ @" passes the path and then a plain "@",
        // which serves as a surplus argument.
        bool placed = false;
        // Words are split at white space alone, so no argument given this way can contain a blank.
        std::istringstream words(args);
        for (std::string word; words >> word;) {
            // The "<" and the word after it are taken out of the arguments: "check - < @" leaves
            // "check" and "-" and opens the script as standard input.
            if (word == "<" && words >> word) {
                options.InputFrom(word == "@" && !placed ? path : word);
                placed |= word == "@";
                continue;
            }
            argv.push_back(word == "@" && !placed ? path : word);
            placed |= word == "@";
        }
        ChildProcess tool(argv, options);
        Outcome outcome{-1, ""};
        outcome.exit = tool.Finish();
        outcome.output = tool.Output() + tool.Errors();
        return outcome;
    }

    tarn::fixture::TempDir m_folder;
    std::string m_dir;
};

}  // namespace

TEST_F(TarnregTest, CheckPointsAtTheFirstError)
{
    // Positions are line:column, counted from 1, and a tab counts as one column. In "\tA = sz x"
    // the tab is column 1, A is 2, '=' is 4 and the type begins at 6, hence ":3:6:". The number
    // 4294967296 is 2 to the power 32, one more than a dword can hold.
    struct {
        const char* what;
        std::string script;
        int exit;
        std::string output;  // expected inside the output; empty: no output at all
    } cases[] = {
        {"a well-formed script", "HKCR\r\n{\r\n\tNoRemove A\r\n\t{\r\n\t\tval V = d 5\r\n\t}\r\n}\r\n", 0, ""},
        {"a type that is no letter", "HKCR\n{\n\tA = sz x\n}\n", 1,
         ":3:6: unknown value type 'sz' (S, M, D or B expected) (0x80020009: the script is not well formed)"},
        {"an unterminated quote", "HKCR { A = s 'x }\n", 1, ":1:14: unterminated quoted string (0x80020009"},
        {"a value name without '='", "HKCR { A { val V s x } }", 1, ":1:18: '=' expected after the value name"},
        {"a backslash in a key name", "HKCR {\n  ForceRemove A\\B\n}", 1,
         ":2:15: key names must not contain a backslash: 'A\\B'"},
        {"an unknown placeholder", "HKCR { A = s '%FOO%' }", 1, ":1:15: unknown replacement %FOO%"},
        {"an error inside the block of an absent key", "HKCR { A { B = b 123 } }", 1,
         ":1:18: a binary value needs an even number of hex digits (0x80004005"},
        {"a script that stops inside a block", "HKCR { A {", 1,
         ":1:10: this '{' is never closed: the script ends where an entry or '}' is expected"},
        {"an unknown root key", "HKCR { } HKXY { }", 1, ":1:10: unknown root key 'HKXY'"},
        {"a number out of range", "HKCR { A = d 4294967296 }", 1, "(0x8002000A"},
    };
    for (const auto& c : cases) {
        Outcome outcome = Tarnreg("check @", c.script);
        EXPECT_EQ(outcome.exit, c.exit) << c.what << "\n" << outcome.output;
        // Searching for an empty text succeeds in any output, so the silent case needs a
        // comparison of its own.
        if (c.output.empty())
            EXPECT_EQ(outcome.output, "") << c.what;
        else
            EXPECT_NE(outcome.output.find(c.output), std::string::npos) << c.what << "\n" << outcome.output;
    }
}

TEST_F(TarnregTest, AFailureShowsItsLineWithACaretWhereTheTroubleBegins)
{
    // The script's line is shown behind four blanks, and the caret stands under the reported
    // column. For ":3:5:" that is four blanks of indent and four more before the caret. A tab in
    // the script is repeated in the caret's line, so the two stay aligned at any tab width.
    struct {
        const char* what;
        std::string script;
        std::string output;
    } cases[] = {
        {"a brace left open, shown where it opened", "HKCR\n{\n  A {\n\tval x = s 'y'\n",
         "script.rgs:3:5: this '{' is never closed: the script ends where '{', an entry or '}' is expected (0x80020009: the "
         "script is not well formed)\n      A {\n        ^\n"},
        {"a quote left open, shown where it opened", "HKCR {\n\tA = s 'x }\n}\n",
         ":2:8: unterminated quoted string (0x80020009: the script is not well formed)\n    \tA = s 'x }\n    \t      ^\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = Tarnreg("check @", c.script);
        EXPECT_EQ(outcome.exit, 1) << c.what;
        EXPECT_NE(outcome.output.find(c.output), std::string::npos) << c.what << "\n" << outcome.output;
    }
}

TEST_F(TarnregTest, RegisterAndUnregisterAgainstTheStore)
{
    // The placeholder is spelled %Where%, and its value lands in the default value of T.
    const std::string script = "HKCU { T = s '%Where%' { val N = d 7 } }";
    EXPECT_EQ(Tarnreg("register @ -D Where=/opt/t -D where=ignored", script).exit, 2)
        << "only the first of two equal names would ever be used";
    EXPECT_EQ(Tarnreg("register @ -D Where=/opt/t", script).exit, 0);
    Outcome exported = Tarnreg("export HKCU\\T");
    EXPECT_NE(exported.output.find("@=\"/opt/t\""), std::string::npos) << exported.output;
    EXPECT_NE(exported.output.find("\"N\"=dword:00000007"), std::string::npos) << exported.output;
    // The value given here differs from the registered one and the key still goes: removal follows
    // the key names, not the data. This call also covers -D joined to its name.
    EXPECT_EQ(Tarnreg("unregister @ -DWhere=x", script).exit, 0);
    EXPECT_EQ(Tarnreg("export HKCU\\T").exit, 1);

    // The odd digit count is met inside T, one level below the root block, so the export below
    // shows whether T was left behind.
    Outcome failed = Tarnreg("register @", "HKCU { T { U = b 123 } }");
    EXPECT_EQ(failed.exit, 1);
    EXPECT_NE(failed.output.find(":1:18: a binary value needs an even number of hex digits (0x80004005: "),
              std::string::npos)
        << failed.output;
    EXPECT_EQ(Tarnreg("export HKCU\\T").exit, 1) << "the failed root block was undone";
}

TEST_F(TarnregTest, CodePageDecidesWhatATrailByteIs)
{
    // In code page 932 the bytes 95 5C are one character whose second byte equals a backslash.
    // Read as UTF-8 they are a stray byte and a real backslash, which a key name must not contain.
    const std::string script = "HKCU { \x95\x5C }";
    Outcome utf8 = Tarnreg("check @", script);
    EXPECT_EQ(utf8.exit, 1);
    EXPECT_NE(utf8.output.find("key names must not contain a backslash"), std::string::npos) << utf8.output;
    EXPECT_EQ(Tarnreg("--codepage 932 check @", script).exit, 0);
    EXPECT_EQ(Tarnreg("--codepage=932 check @", script).exit, 0);
}

TEST_F(TarnregTest, CommandLinesThatAreNotUnderstood)
{
    // The script itself is well formed, so status 2 can come only from the command line.
    const char* lines[] = {"check", "check @ @", "check @ -D", "check @ -D =x", "check @ -D novalue", "check @ -x",
                           "--codepage 1252 check @", "--codepage"};
    for (const char* line : lines) EXPECT_EQ(Tarnreg(line, "HKCR { }").exit, 2) << line;
    // This command line is understood and the failure lies in opening the file, hence 1 and not 2.
    EXPECT_EQ(Tarnreg("check /nonexistent/script").exit, 1);
}

TEST_F(TarnregTest, ReadsTheScriptFromStdin)
{
    // With "-" the messages name <stdin> in place of a path. The type q is the twelfth character
    // of the line.
    Outcome outcome = Tarnreg("check - < @", "HKCR { A = q x }");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.output.find("<stdin>:1:12: unknown value type 'q'"), std::string::npos) << outcome.output;
}

#endif
