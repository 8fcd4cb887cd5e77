// Files handed to tarnreg that are no scripts, and scripts as editors save them.
#include <sys/stat.h>

#include "TarnregProcess.h"

namespace {

class InputTest : public TarnregTest {};

}  // namespace

TEST_F(InputTest, WhatIsNoFileIsRefusedWithAMessageAndNeverWaitedOn)
{
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // tool that did not look at the kind of file first would hang this test.
    ASSERT_EQ(mkfifo((m_folder + "/fifo").c_str(), 0600), 0);
    struct {
        // /dev/null is not a folder, so looking up a name below it fails differently from a name
        // that is merely missing.
        std::string path;
        const char* message;
    } cases[] = {
        {m_folder, "it is a directory"},
        {m_folder + "/fifo", "not a regular file"},
        {m_folder + "/missing.rgs", "No such file or directory"},
        {"/dev/null/x", "Not a directory"},
    };
    for (const auto& c : cases)
        for (const char* command : {"check", "register", "unregister"}) {
            TarnregResult result = Tarnreg({command, c.path});
            EXPECT_EQ(result.status, 1) << command << " " << c.path << "\n" << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.path), std::string::npos) << "the message names the file: " << result.err;
        }
    // The header alone means that no run of register wrote a key.
    EXPECT_EQ(ExportAll(), "REGEDIT4\n\n");
}

TEST_F(InputTest, AUtf8MarkIsSkippedAndUtf16IsNamed)
{
    const std::string script = "HKCU { T = s 'x' }";
    std::string utf16;
    // Each ASCII character becomes itself and a zero, the low byte first. The big-endian case
    // below moves this by one byte: a zero goes in front and the last zero is dropped, so H0K0
    // turns into 0H0K.
    for (char c : script) utf16 += std::string(1, c) + '\0';
    struct {
        const char* what;
        std::string bytes;
        int status;
        const char* message;
    } cases[] = {
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + script, 0, ""},
        {"UTF-16LE with its mark", "\xFF\xFE" + utf16, 1, "UTF-16"},
        {"UTF-16LE without a mark", utf16, 1, "UTF-16"},
        {"UTF-16BE with its mark", "\xFE\xFF" + std::string(1, '\0') + utf16.substr(0, utf16.size() - 1), 1, "UTF-16"},
    };
    for (const auto& c : cases) {
        std::string path = WriteFile("script.rgs", c.bytes);
        TarnregResult result = Tarnreg({"register", path});
        EXPECT_EQ(result.status, c.status) << c.what << "\n" << result.err;
        // The empty message of the successful case is found in any text, so there only the status
        // and the export decide.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << "\n" << result.err;
        std::string exported = Tarnreg({"export", "HKCU"}).out;
        // The key must be there exactly when the registration was to succeed, so one comparison
        // serves both kinds of case.
        EXPECT_EQ(exported.find("[HKEY_CURRENT_USER\\T]") != std::string::npos, c.status == 0) << c.what;
        // Takes T away again, or the key from the first case would still be in the export of the
        // next ones. It runs after refused scripts too, and unregistering what is not there has to
        // succeed.
        EXPECT_EQ(Tarnreg({"unregister", WriteFile("plain.rgs", script)}).status, 0);
    }
}

TEST_F(InputTest, OptionsStandBeforeOrAfterTheCommand)
{
    // A key whose second byte is a backslash in UTF-8 terms but a trail byte under 932.
    const std::string script = "HKCU { \x95\x5C }";
    std::string path = WriteFile("script.rgs", script);
    // Without the option the second byte is read as a backslash, and the script is refused.
    EXPECT_EQ(Tarnreg({"check", path}).status, 1);
    for (std::vector<std::string> line : std::vector<std::vector<std::string>>{
             {"--codepage", "932", "check", path}, {"check", path, "--codepage", "932"},
             {"check", "--codepage=932", path}})
        EXPECT_EQ(Tarnreg(line).status, 0) << line[0] << " " << line[1];
    // An option without its value and a code page the tool does not take are usage errors, status
    // 2, unlike the script refused above with status 1.
    EXPECT_EQ(Tarnreg({"check", path, "--codepage"}).status, 2);
    EXPECT_EQ(Tarnreg({"check", path, "--codepage", "1252"}).status, 2);
}

TEST_F(InputTest, NamesFromTheStoreReachTheTerminalEscaped)
{
    // ESC ]0; up to the BEL byte is the sequence that sets a terminal's window title. The subkey x
    // is there so that the delete without --recursive is refused and the name ends up in an error
    // message.
    ASSERT_EQ(Tarnreg({"set", "HKCU\\\x1b]0;owned\x07\\x"}).status, 0);
    TarnregResult result = Tarnreg({"delete", "HKCU\\\x1b]0;owned\x07"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\\x1B]0;owned\\x07"), std::string::npos) << result.err;
    // This key does not exist, which is enough to get its name printed; a byte that is not valid
    // UTF-8 has to be escaped as well.
    result = Tarnreg({"delete", "HKCU\\a\xff\\b"});
    EXPECT_NE(result.err.find("a\\xFF"), std::string::npos) << result.err;
}

TEST_F(InputTest, RegistryErrorsNameTheStoreTheKeyAndTheMeaning)
{
    TarnregResult result = Tarnreg({"delete", "HKCU\\Missing\\Key"});
    EXPECT_EQ(result.status, 1);
    // The parts are looked for one by one, so their order in the message is free.
    for (const std::string& part : {std::string("HKEY_CURRENT_USER\\Missing\\Key"), std::string("0x80070002"),
                                    std::string(": key not found ("), m_store})
        EXPECT_NE(result.err.find(part), std::string::npos) << part << "\n" << result.err;
}
