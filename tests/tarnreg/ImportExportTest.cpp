// export, import, query and verify.
#include "TarnregProcess.h"
#include "platform/system.h"

namespace {

// Uses the command line for nearly all its work, because the tests are about text that must
// survive the way into the store and out again.
class ImportExportTest : public TarnregTest {
protected:
    // Keys and values of every kind, with names that are no plain text of UTF-8.
    void FillStore()
    {
        // The bytes ff, fe and fd never occur in valid UTF-8. In code page 932 the bytes 95 5C are
        // one character whose second byte equals a backslash, so the last step needs --codepage to
        // keep the tool from splitting the key name there.
        const std::vector<std::string> steps[] = {
            {"set", "HKCR\\Kinds", "@", "sz", "say \"hi\" in C:\\dir"},
            {"set", "HKCR\\Kinds", "bin", "binary", "00ff10"},
            {"set", "HKCR\\Kinds", "list", "multi_sz", "one", "two"},
            {"set", "HKCR\\Kinds", "expand", "expand_sz", "%P%"},
            {"set", "HKCR\\Kinds", "n", "dword", "0xdeadbeef"},
            {"set", "HKCR\\Kinds", "two\nlines", "sz", "a\r\nb"},
            {"set", "HKCR\\Kinds\\bad\xff", "\xfe", "sz", "\xfd"},
            {"set", "HKCU\\Empty"},
            {"--codepage", "932", "set", "HKLM\\\x95\x5C\\under", "v", "sz", "\x95\x5C"},
        };
        // A failed ASSERT only returns from this helper. A test that must not go on after it has
        // to wrap the call in ASSERT_NO_FATAL_FAILURE.
        for (const std::vector<std::string>& step : steps) ASSERT_EQ(Tarnreg(step).status, 0) << step[1];
    }
};

}  // namespace

TEST_F(ImportExportTest, AnExportImportedIntoAnEmptyStoreExportsTheSame)
{
    FillStore();
    for (const char* codePage : {"65001", "932"}) {
        // The previous round left m_store at its copy, so each round first goes back to the store
        // that was filled.
        m_store = m_folder + "/registry.db";
        TarnregResult exported = Tarnreg({"--codepage", codePage, "export"});
        ASSERT_EQ(exported.status, 0) << codePage << "\n" << exported.err;
        EXPECT_EQ(exported.out.find("two\nlines"), std::string::npos) << "a name's line break began a line";
        // Each code page gets its own copy, so that the second import also starts with an empty
        // store.
        m_store = m_folder + "/copy" + codePage + ".db";
        // The import has to use the code page of the export, because it decides which names are
        // written as text and how the bytes are read back.
        TarnregResult imported = Tarnreg({"--codepage", codePage, "import", WriteFile("all.reg", exported.out)});
        ASSERT_EQ(imported.status, 0) << codePage << "\n" << imported.err;
        EXPECT_EQ(Tarnreg({"--codepage", codePage, "export"}).out, exported.out) << codePage;
    }
    // Under UTF-8 the 932 name is hex, and the line break in a name or text never starts a line.
    std::string exported = Tarnreg({"export"}).out;
    // m_store is still the copy made under 932, so this also shows that the import kept the two
    // bytes of the name. A second backslash after the separator marks a key name given in hex.
    EXPECT_NE(exported.find("[HKEY_LOCAL_MACHINE\\\\95,5c\\under]"), std::string::npos) << exported;
    // The name is the bytes of "two", a line feed and "lines". The data is a, carriage return,
    // line feed, b and the terminating zero.
    EXPECT_NE(exported.find("hex:74,77,6f,0a,6c,69,6e,65,73=hex(1):61,0d,0a,62,00"), std::string::npos) << exported;
}

TEST_F(ImportExportTest, ReadsWhatWindowsWrites)
{
    // In the version 5.00 format the data of hex(2) is UTF-16: 25,00,50,00,25,00,00,00 is %P% with
    // its zero, which the store keeps as 25,50,25,00. The sample also has a hex value continued on
    // a second line, a value deleted with a minus sign and a deleted key.
    const std::string lines[] = {
        "Windows Registry Editor Version 5.00",
        "",
        "; a comment",
        "[HKEY_CURRENT_USER\\Software\\Tarn]",
        "@=\"default\"",
        "\"Path\"=hex(2):25,00,50,00,25,00,00,00",
        "\"Long\"=hex:01,02,\\",
        "  03,04",
        "\"Gone\"=-",
        "\"Count\"=dword:0000002a",
        "",
        "[-HKEY_CURRENT_USER\\Software\\Old]",
    };
    // The two lines that delete need something to remove; Old gets a subkey so that the removal
    // has to take a whole tree.
    ASSERT_EQ(Tarnreg({"set", "HKCU\\Software\\Old\\Deep"}).status, 0);
    ASSERT_EQ(Tarnreg({"set", "HKCU\\Software\\Tarn", "Gone", "sz", "x"}).status, 0);
    std::string utf8, utf16 = "\xFF\xFE";
    for (const std::string& line : lines) utf8 += line + "\r\n";
    // A zero after each byte gives UTF-16 with the low byte first, which is right only because the
    // sample is plain ASCII.
    for (char c : utf8) utf16 += std::string(1, c) + '\0';
    const std::string expected =
        "[HKEY_CURRENT_USER\\Software\\Tarn]\n@=\"default\"\n\"Count\"=dword:0000002a\n"
        "\"Long\"=hex:01,02,03,04\n\"Path\"=hex(2):25,50,25,00\n";
    // All three encodings go into the same store. The first import does the deleting, and the
    // later ones meet a value and a key that are already gone and must still succeed.
    for (const std::string& file : {utf16, utf8, "\xEF\xBB\xBF" + utf8}) {
        TarnregResult result = Tarnreg({"import", WriteFile("win.reg", file)});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Tarnreg({"query", "HKCU\\software\\tarn"}).out, expected);
        EXPECT_EQ(Tarnreg({"query", "HKCU\\Software\\Old"}).status, 1);
    }
    EXPECT_EQ(Tarnreg({"query", "HKCU\\Software\\Tarn", "count"}).out, "\"Count\"=dword:0000002a\n");
    EXPECT_EQ(Tarnreg({"query", "HKCU\\Software\\Tarn", "@"}).out, "@=\"default\"\n");
    EXPECT_EQ(Tarnreg({"query", "HKCU\\Software\\Tarn", "none"}).status, 1);
}

TEST_F(ImportExportTest, AFileThatWouldFailAnywhereWritesNothing)
{
    ASSERT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
    HKEY locked = nullptr;
    // Read access is enough here, as the key gets no values.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Locked", 0, nullptr, 0, KEY_READ, nullptr, &locked, nullptr), 0);
    RegCloseKey(locked);
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "Locked", true), ERROR_SUCCESS);
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    const std::string before = ExportAll();
    struct {
        std::string body;
        const char* message;
    } cases[] = {
        {"[HKEY_CLASSES_ROOT\\New]\n\"v\"=\"x\"\n", "REGEDIT4 or Windows Registry Editor Version 5.00 expected"},
        {"REGEDIT4\n\"v\"=\"x\"\n", "line 2: a value before the first key"},
        {"REGEDIT4\n[HKCR\\New]\n\"v\"=hex:1,2\n", "line 3: hex data"},
        {"REGEDIT4\n[HKCR\\New]\n\"v\"=\"x\n", "line 3: a text value"},
        {"REGEDIT4\n[HKCR\\New]\n[-HKCR]\n", "line 3: a root key is never deleted"},
        {"REGEDIT4\n[HKXX\\New]\n", "line 2: the key does not start with a root key name"},
        {"REGEDIT4\n[HKCR\\New\\\\]\n", "line 2: an empty key name"},
        {"REGEDIT4\n[HKCR\\New]\n\"v\"=dword:123456789\n", "line 3: dword"},
        {"REGEDIT4\n[HKCR\\New]\n\"v\"=\"x\"\n[HKCR\\Locked]\n\"w\"=\"y\"\n", "bad.reg:4: HKEY_CLASSES_ROOT\\Locked: error 0x80070005"},
    };
    for (const auto& c : cases) {
        TarnregResult result = Tarnreg({"import", WriteFile("bad.reg", c.body)});
        EXPECT_EQ(result.status, 1) << c.body;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.body << "\n" << result.err;
        EXPECT_EQ(ExportAll(), before) << c.body;
    }
}

TEST_F(ImportExportTest, VerifyRunsTheIntegrityCheck)
{
    ASSERT_EQ(Tarnreg({"set", "HKCR\\A"}).status, 0);
    TarnregResult good = Tarnreg({"verify"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, m_store + ": ok\n");
    // The file exists but is no database, so verify must fail on its content and name it.
    m_store = WriteFile("garbage.db", std::string(4096, 'x'));
    TarnregResult bad = Tarnreg({"verify"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(m_store), std::string::npos) << bad.err;
    // m_store still points at the broken file, so status 2 instead of 1 shows that the surplus
    // argument is what counts.
    EXPECT_EQ(Tarnreg({"verify", "extra"}).status, 2);
}

TEST_F(ImportExportTest, QueryListsSubkeysAndRawGivesTheDataAlone)
{
    ASSERT_NO_FATAL_FAILURE(FillStore());
    ASSERT_EQ(Tarnreg({"set", "HKCR\\Kinds\\Plain"}).status, 0);
    TarnregResult key = Tarnreg({"query", "HKCR\\Kinds"});
    EXPECT_EQ(key.status, 0) << key.err;
    // After the values, as reg query shows them: a blank line and each subkey's full path.
    EXPECT_NE(key.out.find("\"n\"=dword:deadbeef\n"), std::string::npos) << key.out;
    // The subkey whose name is not valid UTF-8 is listed in the hex form, 62,61,64,ff for "bad"
    // and the byte ff, and stands before Plain.
    EXPECT_NE(key.out.find("\n\nHKEY_CLASSES_ROOT\\Kinds\\\\62,61,64,ff\nHKEY_CLASSES_ROOT\\Kinds\\Plain\n"),
              std::string::npos)
        << key.out;
    // Raw output drops the name, quotes and escapes and ends with a line feed. The dword
    // 0xdeadbeef is printed in decimal as 3735928559, each string of a list gets its own line, %P%
    // is not expanded, and a line break in a text goes out as it is.
    struct {
        const char* name;
        std::string data;
    } raws[] = {
        {"@", "say \"hi\" in C:\\dir\n"}, {"list", "one\ntwo\n"}, {"expand", "%P%\n"},
        {"n", "3735928559\n"},            {"bin", "00ff10\n"},    {"two\nlines", "a\r\nb\n"},
    };
    for (const auto& raw : raws) {
        TarnregResult result = Tarnreg({"query", "--raw", "HKCR\\Kinds", raw.name});
        EXPECT_EQ(result.status, 0) << raw.name << "\n" << result.err;
        EXPECT_EQ(result.out, raw.data) << raw.name;
    }
    TarnregResult missing = Tarnreg({"query", "--raw", "HKCR\\Kinds", "none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("value 'none': value not found (0x80070002"), std::string::npos) << missing.err;
    missing = Tarnreg({"query", "HKCR\\Nothing"});
    EXPECT_NE(missing.err.find("HKEY_CLASSES_ROOT\\Nothing: key not found (0x80070002"), std::string::npos) << missing.err;
    // Without a value name there is no data to print, so --raw is a usage error here even though
    // the key exists.
    EXPECT_EQ(Tarnreg({"query", "--raw", "HKCR\\Kinds"}).status, 2);
}

TEST_F(ImportExportTest, SetTakesTheKindsAsRegExeNamesThemAndListsThemOtherwise)
{
    ASSERT_EQ(Tarnreg({"set", "HKCU\\K", "a", "REG_SZ", "x"}).status, 0);
    ASSERT_EQ(Tarnreg({"set", "HKCU\\K", "b", "reg_dword", "7"}).status, 0);
    ASSERT_EQ(Tarnreg({"set", "HKCU\\K", "c", "REG_MULTI_SZ", "p", "q"}).status, 0);
    // The list is p, zero, q, zero and one more zero that closes it, five bytes in all.
    EXPECT_EQ(Tarnreg({"query", "HKCU\\K"}).out,
              "[HKEY_CURRENT_USER\\K]\n\"a\"=\"x\"\n\"b\"=dword:00000007\n\"c\"=hex(7):70,00,71,00,00\n");
    // set takes no 64-bit numbers, so this is a usage error, and the message has to list the kinds
    // that can be used.
    TarnregResult unknown = Tarnreg({"set", "HKCU\\K", "d", "REG_QWORD", "1"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown value kind 'REG_QWORD'; the kinds are sz, expand_sz, binary, dword, multi_sz"),
              std::string::npos)
        << unknown.err;
}
