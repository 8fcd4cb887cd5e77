// Scripts that register without an error but hardly mean what they say.
#include <string>
#include <vector>

#include "TarnregProcess.h"

namespace {

class WarningTest : public TarnregTest {};

}  // namespace

TEST_F(WarningTest, LikelyMistakesAreNamedAndStrictMakesThemFail)
{
    // The rows with an empty warning guard against false alarms: a quoted name such as 'Deletes'
    // is left alone though it is one letter from a keyword, and so is Delta, which is two edits
    // from Delete.
    struct {
        const char* what;
        // A std::string can hold the NUL of one case, whose length must be given: 10 characters,
        // the NUL and 10 more make 21. The warning then points at column 11, the NUL itself.
        std::string script;
        const char* warning;  // empty: no warning at all
        // The default lets a row without extra arguments leave this out.
        std::vector<std::string> options = {};
    } cases[] = {
        {"a keyword one letter short", "HKCR { ForceRemov A }", ":1:8: warning: 'ForceRemov' is taken for a key name"},
        {"a keyword with a changed letter", "HKCR { NoRemave A }", "did you mean the keyword NoRemove?"},
        {"a keyword with two letters swapped", "HKCR { NoRemvoe A }", "'NoRemvoe' is taken for a key name; did you mean the keyword NoRemove?"},
        {"a keyword split by a blank", "HKCR { Force Remove A }", ":1:8: warning: 'Force Remove' is taken for two key names; did you mean the keyword ForceRemove?"},
        {"a type letter without '='", "HKCR { Foo s 'x' }", ":1:12: warning: 's' after the key name 'Foo'"},
        {"a type letter without '=' before a quoted brace", "HKCR { CLSID s '{1}' }", ":1:14: warning: 's' after the key name 'CLSID'"},
        {"a value name as a key", "HKCR { C { ThreadingModel = s 'Both' } }", "'ThreadingModel' is a value name"},
        {"binary data that is not hex", "HKCR { C { val Q = b 'zz' } }", "binary data 'zz' is not hex"},
        {"text in double quotes", "HKCR { C = s \"Pen Class\" }", ":1:14: warning: a double quote is no quote in a script"},
        {"a value without data", "HKCR { A { val X = s } } }", ":1:22: warning: the value has no data: '}' is taken for it"},
        {"a -D value whose quote ends the quoted token", "HKCR { A = s '%P%' }",
         ":1:15: warning: the value of -D P breaks the token it stands in", {"-D", "P=/opt/Bob's Tools/x"}},
        {"a -D name the script never uses", "HKCR { A }", "warning: -D Unused is given but the script never uses %Unused%",
         {"-D", "Unused=1"}},
        {"bytes of another code page", "HKCR { C = s '\x93\xfa' }", ":1:15: warning: bytes that are no character"},
        {"a NUL byte", std::string("HKCR { A }\0HKCR { B }", 21), ":1:11: warning: a NUL byte ends the script here"},
        {"a key named like a type, with its block", "HKCR { 'x' B { } }", ""},
        {"a quoted key name near a keyword", "HKCR { 'Deletes' }", ""},
        {"a key name two edits from a short keyword", "HKCR { Delta Vault }", ""},
        {"the keywords themselves", "HKCR { NoRemove A { ForceRemove B { val V = b 0a } } Delete C }", ""},
        {"a -D value with braces inside quotes", "HKCR { CLSID { '%G%' = s 'x' } }", "", {"-D", "G={1-2}"}},
    };
    // Each script is checked plainly first, where a warning must leave the status at 0, and then
    // again with --strict.
    for (const auto& c : cases) {
        std::string path = WriteFile("s.rgs", c.script);
        std::vector<std::string> args = {"check", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        TarnregResult result = Tarnreg(args);
        EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
        // The words are now --strict, the command, the path and the options, so args[1] is the
        // command that is swapped below.
        args.insert(args.begin(), "--strict");
        // A script without warnings has to pass under --strict too, and the search below would
        // find an empty text anywhere.
        if (*c.warning == 0) {
            EXPECT_EQ(result.err, "") << c.what;
            EXPECT_EQ(Tarnreg(args).status, 0) << c.what;
            continue;
        }
        EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.what << "\n" << result.err;
        // The strict run registers instead of checking, because only a command that writes can
        // show that the refusal comes before the first write.
        args[1] = "register";
        TarnregResult strict = Tarnreg(args);
        EXPECT_EQ(strict.status, 1) << c.what;
        // All cases share one store, so an entry written by any of them would show here. The bare
        // header is also what ExportAll gives when the store was never made.
        EXPECT_EQ(ExportAll(), "REGEDIT4\n\n") << c.what << ": --strict wrote";
    }
}

TEST_F(WarningTest, TheServersOwnScriptsHaveNone)
{
    // --module supplies the replacements these scripts use, and any warning would turn the status
    // to 1. The error text is compared as well, so that a failure prints the warning itself.
    for (const char* script : {"/resources/AppID.rgs", "/resources/Launch.rgs"}) {
        TarnregResult result = Tarnreg({"--strict", "check", TARN_SOURCE_DIR + std::string(script), "--module", "/x"});
        EXPECT_EQ(result.status, 0) << script << "\n" << result.err;
        EXPECT_EQ(result.err, "") << script;
    }
}
