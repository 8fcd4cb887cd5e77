/*
 * Runs the tarnreg program as a child process against a store file and checks its export, set and
 * delete commands by exit status, standard output and error output. The fixture places the store
 * in a temporary folder and opens it in the test process too, so a test can write values through
 * the registry API and have the tool read them from the same file. Every run names that file with
 * --registry, ahead of the command. Expected exports are compared as whole texts, so a missing,
 * extra or misplaced line fails the test.
 */
#include <string>
#include <vector>

#include "tests/registry/registry_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The status stays -1 until the tool has finished, a value that none of the tests expects.
struct Output {
    int status = -1;
    std::string out, err;
};

// Runs tarnreg with `args`, without a shell, collecting what it prints.
Output Tarnreg(std::vector<std::string> args)
{
    // The program's path goes in front as its argument zero. args is a copy, so the caller's list
    // stays as it was.
    args.insert(args.begin(), TARNREG_PATH);
    ChildProcess tool(args, ChildOptions().PipeErrors());
    Output output;
    output.status = tool.Finish();
    output.out = tool.Output();
    output.err = tool.Errors();
    return output;
}

class ExportTest : public FreshStore {
protected:
    void SetUp() override
    {
        FreshStore::SetUp();
        // With an empty folder path the store would land at /registry.db, in the root of the file
        // system.
        ASSERT_FALSE(m_dir.path().empty());
        m_store = m_dir.path() + "/registry.db";
        ASSERT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
    }
    // The bytes are stored exactly as given, with the length taken from the string, so a caller
    // who wants a terminating zero has to include it. Literals with zeros inside need an explicit
    // length, since the std::string constructor would otherwise stop at the first zero.
    static void Put(HKEY key, const char* name, DWORD type, const std::string& bytes)
    {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE*)bytes.data(), (DWORD)bytes.size()), ERROR_SUCCESS);
    }

    tarn::fixture::TempDir m_dir;
    std::string m_store;
};

}  // namespace

TEST_F(ExportTest, WritesEachKindEscapedAndInNameOrder)
{
    {
        // The inner scope ends the life of both Key objects before the tool runs.
        Key fixture, deep;
        ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "Fixture", fixture), ERROR_SUCCESS);
        // The text has 18 characters, and the zero makes 19. Its quotes and backslash must come
        // out escaped.
        Put(fixture, nullptr, REG_SZ, std::string("say \"hi\" in C:\\dir\0", 19));
        // A dword is stored with its lowest byte first, so EF BE AD DE is exported as deadbeef.
        Put(fixture, "zeta", REG_DWORD, std::string("\xEF\xBE\xAD\xDE", 4));
        Put(fixture, "Bin", REG_BINARY, std::string("\x00\xff\x10", 3));
        Put(fixture, "list", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
        Put(fixture, "Expand", REG_EXPAND_SZ, std::string("%P%\0", 4));
        Put(fixture, "odd\"name\\", REG_SZ, std::string("x\0", 2));
        // Without a terminating zero the text cannot be written in quotes, which would hide the
        // difference, so hex(1) with just the two bytes is expected.
        Put(fixture, "NoEnd", REG_SZ, "ab");
        Put(fixture, "Quad", REG_QWORD, std::string("\x01\0\0\0\0\0\0\x02", 8));
        // Two bytes are too few for a dword, so the export has to fall back to hex(4) instead of
        // making up a number.
        Put(fixture, "Short", REG_DWORD, std::string("\x01\x02", 2));
        Put(fixture, "Empty", REG_SZ, std::string("\0", 1));
        ASSERT_EQ(CreateOnly(fixture, "beta"), ERROR_SUCCESS);
        ASSERT_EQ(CreateOnly(fixture, "CaseKey"), ERROR_SUCCESS);
        // Creating Alpha\Deep also makes Alpha, which has no values and is expected as a block of
        // its own.
        ASSERT_EQ(Create(fixture, "Alpha\\Deep", deep), ERROR_SUCCESS);
        Put(deep, "n", REG_SZ, std::string("v\0", 2));
        ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Elsewhere"), ERROR_SUCCESS);
    }
    // The default value comes first, then names in an order that ignores case: list stands between
    // Expand and NoEnd, and beta before CaseKey, where a comparison of bytes would put the capital
    // letters first.
    const char* expected =
        "REGEDIT4\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\Fixture]\n"
        "@=\"say \\\"hi\\\" in C:\\\\dir\"\n"
        "\"Bin\"=hex:00,ff,10\n"
        "\"Empty\"=\"\"\n"
        "\"Expand\"=hex(2):25,50,25,00\n"
        "\"list\"=hex(7):6f,6e,65,00,74,77,6f,00,00\n"
        "\"NoEnd\"=hex(1):61,62\n"
        "\"odd\\\"name\\\\\"=\"x\"\n"
        "\"Quad\"=hex(b):01,00,00,00,00,00,00,02\n"
        "\"Short\"=hex(4):01,02\n"
        "\"zeta\"=dword:deadbeef\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\Fixture\\Alpha]\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\Fixture\\Alpha\\Deep]\n"
        "\"n\"=\"v\"\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\Fixture\\beta]\n"
        "\n"
        "[HKEY_CLASSES_ROOT\\Fixture\\CaseKey]\n"
        "\n";
    // The root may be given in short or in any case, and the output still shows its full name and
    // the key as it was created.
    for (const char* key : {"HKCR\\Fixture", "hkey_classes_root\\FIXTURE"}) {
        Output output = Tarnreg({"--registry", m_store, "export", key});
        EXPECT_EQ(output.status, 0) << output.err;
        EXPECT_EQ(output.out, expected) << key;
    }
    // Without a key: every root, each key once.
    Output all = Tarnreg({"--registry", m_store, "export"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, std::string(expected) + "[HKEY_CURRENT_USER\\Elsewhere]\n\n");
}

TEST_F(ExportTest, FailuresGoToStderrWithTheirResult)
{
    // Status 2 marks a command line the tool cannot act on, status 1 an operation on the registry
    // that failed. 0x80070002 is the HRESULT form of the Win32 error 2, file not found, which also
    // stands for a missing key.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--registry", m_store, "export", "HKCR\\Missing"}, 1, "0x80070002"},
        {{"--registry", m_store, "export", "CLSID"}, 2, "root key"},
        {{"--registry", m_store, "frobnicate"}, 2, "unknown command"},
        {{"--registry", m_store, "delete", "HKCR\\Missing"}, 1, "0x80070002"},
    };
    for (const Case& c : cases) {
        Output output = Tarnreg(c.args);
        EXPECT_EQ(output.status, c.status) << c.args.back();
        EXPECT_EQ(output.out, "") << c.args.back();
        EXPECT_NE(output.err.find(c.message), std::string::npos) << output.err;
    }
}

TEST_F(ExportTest, SetAndDeleteChangeTheStoreThatExportShows)
{
    // The hexadecimal 0x2a has to come back as 0000002a, and the delete names its key in another
    // case than the set did.
    std::vector<std::vector<std::string>> steps = {
        {"set", "HKLM\\Made\\Here", "@", "sz", "text"},
        {"set", "HKLM\\Made\\Here", "Count", "dword", "0x2a"},
        {"set", "HKLM\\Made\\Gone"},
        {"delete", "HKLM\\made\\gone"},
    };
    // step is a copy, so the store option can be put in front without changing the list.
    for (std::vector<std::string> step : steps) {
        step.insert(step.begin(), {"--registry", m_store});
        Output output = Tarnreg(step);
        EXPECT_EQ(output.status, 0) << output.err;
    }
    Output output = Tarnreg({"--registry", m_store, "export", "HKLM"});
    EXPECT_EQ(output.out,
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Made]\n\n[HKEY_LOCAL_MACHINE\\Made\\Here]\n@=\"text\"\n"
              "\"Count\"=dword:0000002a\n\n");
}
