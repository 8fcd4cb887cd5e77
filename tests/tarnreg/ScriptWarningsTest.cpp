// Scripts that register without an error but hardly mean what they say.
#include "TarnregProcess.h"

namespace {

class WarningTest : public TarnregTest {};

}  // namespace

TEST_F(WarningTest, LikelyMistakesAreNamedAndStrictMakesThemFail)
{
    struct {
        const char* what;
        std::string script;
        const char* warning;  // empty: no warning at all
    } cases[] = {
        {"a keyword one letter short", "HKCR { ForceRemov A }", ":1:8: warning: 'ForceRemov' is taken for a key name"},
        {"a keyword with a changed letter", "HKCR { NoRemave A }", "did you mean the keyword NoRemove?"},
        {"a type letter without '='", "HKCR { Foo s 'x' }", ":1:12: warning: 's' after the key name 'Foo'"},
        {"a value name as a key", "HKCR { C { ThreadingModel = s 'Both' } }", "'ThreadingModel' is a value name"},
        {"binary data that is not hex", "HKCR { C { val Q = b 'zz' } }", "binary data 'zz' is not hex"},
        {"bytes of another code page", "HKCR { C = s '\x93\xfa' }", ":1:15: warning: bytes that are no character"},
        {"a key named like a type, with its block", "HKCR { 'x' B { } }", ""},
        {"a quoted key name near a keyword", "HKCR { 'Deletes' }", ""},
        {"the keywords themselves", "HKCR { NoRemove A { ForceRemove B { val V = b 0a } } Delete C }", ""},
    };
    for (const auto& c : cases) {
        std::string path = WriteFile("s.rgs", c.script);
        TarnregResult result = Tarnreg({"check", path});
        EXPECT_EQ(result.status, 0) << c.what << "\n" << result.err;
        if (*c.warning == 0) {
            EXPECT_EQ(result.err, "") << c.what;
            EXPECT_EQ(Tarnreg({"--strict", "check", path}).status, 0) << c.what;
            continue;
        }
        EXPECT_NE(result.err.find(c.warning), std::string::npos) << c.what << "\n" << result.err;
        TarnregResult strict = Tarnreg({"register", path, "--strict"});
        EXPECT_EQ(strict.status, 1) << c.what;
        EXPECT_EQ(ExportAll(), "REGEDIT4\n\n") << c.what << ": --strict wrote";
    }
}

TEST_F(WarningTest, TheServersOwnScriptsHaveNone)
{
    for (const char* script : {"/resources/AppID.rgs", "/resources/Launch.rgs"}) {
        TarnregResult result = Tarnreg({"--strict", "check", TARN_SOURCE_DIR + std::string(script), "--module", "/x"});
        EXPECT_EQ(result.status, 0) << script << "\n" << result.err;
        EXPECT_EQ(result.err, "") << script;
    }
}
