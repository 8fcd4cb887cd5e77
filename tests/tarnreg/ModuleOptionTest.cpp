// --module gives a script the replacements that the server gives its own scripts.
#include <filesystem>

#include "TarnregProcess.h"

namespace {

// Tarnreg and RunProgram both start a program on the store that m_store names at that moment, so a
// test can send its runs to different stores just by changing that field.
class ModuleTest : public TarnregTest {};

// A difference between the two stores shows only under a key named here, because the comparison
// exports these keys and no others.
const char* const kServerKeys[] = {
    "HKCR\\AppID\\{A9E2106B-4C7D-4F3A-8B15-6D0C2E9F47A8}", "HKCR\\AppID\\TarnLauncher.EXE",
    "HKCR\\TarnLauncher.Launch.1", "HKCR\\TarnLauncher.Launch", "HKCR\\CLSID\\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}"};

}  // namespace

#ifdef TARN_SERVER
TEST_F(ModuleTest, TheServersScriptsWriteWhatTheServerWrites)
{
    // A folder name with a quote and a blank, which both replacements must carry through.
    std::string folder = m_folder + "/it's a dir";
    std::filesystem::create_directory(folder);
    std::string server = folder + "/tarnlauncher";
    std::filesystem::copy_file(TARN_SERVER, server);
    // The server writes where m_store points, and serverStore keeps that path for the export after
    // m_store has moved on.
    std::string serverStore = m_store = m_folder + "/server.db";
    ASSERT_EQ(RunProgram({server, "/RegServer"}).status, 0);

    m_store = m_folder + "/tool.db";
    for (const char* script : {"/resources/AppID.rgs", "/resources/Launch.rgs"}) {
        TarnregResult result = Tarnreg({"register", TARN_SOURCE_DIR + std::string(script), "--module", server});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    std::string tool, written;
    // m_store has to be back on tool.db before the next key, or both texts would come from the
    // server's store.
    for (const char* key : kServerKeys) {
        tool += Tarnreg({"export", key}).out;
        m_store = serverStore;
        written += Tarnreg({"export", key}).out;
        m_store = m_folder + "/tool.db";
    }
    EXPECT_EQ(tool, written);
    // Equal texts could still both lack the path, so this looks for it as export writes it:
    // wrapped in escaped double quotes, with its single quote and blank in place.
    EXPECT_NE(written.find("@=\"\\\"" + server + "\\\"\""), std::string::npos) << written;
}
#endif

TEST_F(ModuleTest, EachNameIsGivenOnce)
{
    std::string script = WriteFile("s.rgs", "HKCU { T = s '%Module_Raw%%x%' }");
    // Names clash without regard to case, x with X, and also with APPID and module, which --module
    // supplies itself. The order of the two options makes no difference. A --module with no path
    // and one of 260 characters end with the same status 2.
    const std::vector<std::string> refused[] = {
        {"--module", "/a", "--module", "/b"}, {"--module", "/a", "-D", "module=x"}, {"-DAPPID=1", "--module", "/a"},
        {"-D", "x=1", "-D", "X=2"}, {"--module"}, {"--module", std::string(260, 'p')},
    };
    for (std::vector<std::string> line : refused) {
        // After this insertion line[2] is the first option word, which the failure message prints.
        line.insert(line.begin(), {"register", script});
        TarnregResult result = Tarnreg(line);
        EXPECT_EQ(result.status, 2) << line[2] << " " << line.back() << "\n" << result.err;
    }
    // -D stays raw: a quote in it is the script's business.
    TarnregResult result = Tarnreg({"register", script, "--module", "/o'k", "-D", "x=-%"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The quote in the path has not ended the quoted token, and the lone % from x has not opened
    // another placeholder.
    EXPECT_EQ(Tarnreg({"export", "HKCU\\T"}).out, "REGEDIT4\n\n[HKEY_CURRENT_USER\\T]\n@=\"/o'k-%\"\n\n");
}
