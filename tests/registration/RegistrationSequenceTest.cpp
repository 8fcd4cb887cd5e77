// Registration inside the test process: the scripts run from an executable's resources with
// its path as replacement, then the type library; executables are fixture files where a case
// needs a path or a resource of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "launch/Identifiers.h"
#include "platform/posix/base/faults.h"
#include "platform/system.h"
#include "registration/EscapeSingleQuotes.h"
#include "registration/LastErrorResult.h"
#include "registration/ModuleTypeLibrary.h"
#include "resources/ResourceFixture.h"
#include "resources/resource.h"
#include "tests/support/temp_dir.h"
#include "server/ClassTable.h"
#include "server/ExeModule.h"
#include "tests/registration/RegistryDump.h"

using namespace tarn::fixture;

namespace {

const std::string kSource = TARN_SOURCE_DIR;
const std::string kAppId = "{A9E2106B-4C7D-4F3A-8B15-6D0C2E9F47A8}";
const std::string kClsid = "{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}";
const std::string kLibid = "{C4B81F3E-2A6D-4E09-9F72-1E5D83A06BC2}";
// The start of the dump line that names the file of the type library, for version 1.0, language 0
// and win32. Tests append the expected path to it.
const std::string kLibraryPath = "TypeLib\\" + kLibid + "\\1.0\\0\\win32\\[@]=";

Bytes Script(const std::string& text) { return ToBytes(text); }
Bytes AppIdScript() { return ReadFile(kSource + "/resources/AppID.rgs"); }
Bytes LaunchScript() { return ReadFile(kSource + "/resources/Launch.rgs"); }
Bytes Library() { return ReadFile(TARN_TYPELIB_FILE); }

// What the two scripts leave for an executable at `path`.
std::set<std::string> ScriptedKeys(const std::string& path)
{
    // The path of the executable appears in one value only, LocalServer32, where it stands in
    // double quotes.
    const std::string cls = "CLSID\\" + kClsid;
    return {
        "AppID",
        "AppID\\" + kAppId,
        "AppID\\" + kAppId + "\\[@]=TarnLauncher",
        "AppID\\TarnLauncher.EXE",
        "AppID\\TarnLauncher.EXE\\[AppID]=" + kAppId,
        "TarnLauncher.Launch.1",
        "TarnLauncher.Launch.1\\[@]=Launch Class",
        "TarnLauncher.Launch.1\\CLSID",
        "TarnLauncher.Launch.1\\CLSID\\[@]=" + kClsid,
        "TarnLauncher.Launch",
        "TarnLauncher.Launch\\[@]=Launch Class",
        "TarnLauncher.Launch\\CLSID",
        "TarnLauncher.Launch\\CLSID\\[@]=" + kClsid,
        "TarnLauncher.Launch\\CurVer",
        "TarnLauncher.Launch\\CurVer\\[@]=TarnLauncher.Launch.1",
        "CLSID",
        cls,
        cls + "\\[@]=Launch Class",
        cls + "\\[AppID]=" + kAppId,
        cls + "\\ProgID",
        cls + "\\ProgID\\[@]=TarnLauncher.Launch.1",
        cls + "\\VersionIndependentProgID",
        cls + "\\VersionIndependentProgID\\[@]=TarnLauncher.Launch",
        cls + "\\Programmable",
        cls + "\\LocalServer32",
        cls + "\\LocalServer32\\[@]=\"" + path + "\"",
        cls + "\\TypeLib",
        cls + "\\TypeLib\\[@]=" + kLibid,
    };
}

// The lines that the type library's registration owns.
bool IsLibraryLine(const std::string& line) { return line.rfind("TypeLib", 0) == 0 || line.rfind("Interface", 0) == 0; }

// Leaves the lines that the scripts own, so they can be compared as a complete set. A line such as
// CLSID\{...}\TypeLib is kept, because the prefix has to stand at the start of the line.
std::set<std::string> WithoutLibrary(const std::set<std::string>& lines)
{
    std::set<std::string> rest;
    for (const auto& line : lines)
        if (!IsLibraryLine(line)) rest.insert(line);
    return rest;
}

// Tells whether a line starts with `prefix`. The set is sorted, and lines with that prefix follow
// directly from the place where the prefix itself would stand, so looking at the first one is
// enough.
bool Has(const std::set<std::string>& lines, const std::string& prefix)
{
    auto found = lines.lower_bound(prefix);
    return found != lines.end() && found->rfind(prefix, 0) == 0;
}

// The path of the running test program, as long as UseExecutable has not put another one in its
// place.
std::string OwnPath()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

// Gives each test an empty registry in memory and the module object set up with the server's class
// table. Tests that need particular resources or a particular path write an executable of their
// own below m_dir and make it the current one.
class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        // TheModule returns one object shared by the process, so it is initialized again for each
        // test.
        TheModule().InitModule(ClassTable, nullptr, &LIBID_TARNLAUNCHERLib);
    }
    // The replaced path holds for the whole process. Null restores the real one, so a later test
    // does not look for an executable in a folder that is gone.
    void TearDown() override { tarn::module::SetExecutablePath(nullptr); }

    // Writes an executable with these resources at `relative` below the test folder and makes it
    // the one the process runs from.
    std::string UseExecutable(const std::string& relative, const ResFile& resources)
    {
        // Returns the full path, which is the text that tests expect to find in the registry.
        std::string path = m_dir.path() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, ElfWithSection(resources.bytes()));
        tarn::module::SetExecutablePath(path.c_str());
        return path;
    }
    // The resources of a complete server: both scripts under the numbers that the module asks for,
    // and the type library. A test can pass a launch script of its own to provoke a failure.
    static ResFile Shipped(const Bytes& launchScript = LaunchScript())
    {
        ResFile res;
        res.Add("REGISTRY", "#100", AppIdScript()).Add("REGISTRY", "#101", launchScript).Add("TYPELIB", "#1", Library());
        return res;
    }
    // A path of exactly `length` bytes inside the test folder.
    std::string Relative(size_t length, const std::string& tail = "")
    {
        // Builds names of 200 characters and a slash while more than 201 remain, then fills up
        // with f and the tail, so no part gets too long for the file system. For length 259 and a
        // folder of 20 bytes, base is 21 and 238 remain: one directory takes 201 and 37 letters f
        // follow, 21 + 201 + 37 = 259. The length must exceed base and tail together, as the
        // subtraction is unsigned.
        std::string relative;
        size_t base = m_dir.path().size() + 1;
        while (length - base - relative.size() - tail.size() > 201) relative += std::string(200, 'd') + "/";
        relative += std::string(length - base - relative.size() - tail.size(), 'f') + tail;
        return relative;
    }

    TempDir m_dir;
};

// Works with the resources of the test program itself, since no other executable is set. Both
// directions run twice, because repeating either must leave the same registry.
TEST_F(Registration, WritesExactlyTheScriptedKeysAndTheLibraryAndRemovesThemAgain)
{
    CExeModule& module = TheModule();
    for (int round = 0; round < 2; ++round) {
        // RegisterModule covers the launch script and the type library but not the application ID,
        // so that script is run separately first.
        module.RunRegistryScript(IDR_APPID, true);
        ASSERT_EQ(module.RegisterModule(), S_OK) << round;
        auto lines = Dump();
        EXPECT_EQ(WithoutLibrary(lines), ScriptedKeys(OwnPath())) << round;
        EXPECT_TRUE(lines.count(kLibraryPath + OwnPath())) << round;
        EXPECT_TRUE(Has(lines, "Interface\\{7E05D3A4-B1C9-4D28-86FE-0A4B29C57E61}")) << round;
    }
    // A second unregistration finds the library no longer registered and says so, as the
    // platform's UnRegisterTypeLib does; the registry stays as the first one left it.
    for (int round = 0; round < 2; ++round) {
        // The same two steps in the other direction.
        module.RunRegistryScript(IDR_APPID, false);
        HRESULT hr = module.UnregisterModule();
        if (round == 0) {
            ASSERT_EQ(hr, S_OK);
        }
        auto lines = Dump();
        // The two parent keys are shared with other programs' entries in a real registry and stay
        // behind empty.
        EXPECT_EQ(WithoutLibrary(lines), (std::set<std::string>{"AppID", "CLSID"})) << round;
        EXPECT_FALSE(Has(lines, "TypeLib\\" + kLibid)) << round;
        EXPECT_FALSE(Has(lines, "Interface\\{7E05D3A4")) << round;
    }
}

// A path may contain single quotes, which delimit strings in a script, and may be as long as
// MAX_PATH allows. It must arrive unchanged, or the call must fail without writing a key.
TEST_F(Registration, CarriesTheModulePathIntoTheScriptWholeOrNotAtAll)
{
    struct Case {
        std::string relative;
        HRESULT result;
    };
    // MAX_PATH is 260 including the terminator, so 259 bytes pass and 260 fail. The limit is on
    // the path itself, not on its escaped form: the one that ends in "/it's" has 259 bytes and
    // grows to 260 when its quote is doubled, and still works.
    const Case cases[] = {
        {"it's here/tarnlauncher", S_OK},
        {"a 'b' ''/tarn'launcher", S_OK},
        {Relative(259), S_OK},
        {Relative(259, "/it's"), S_OK},
        {Relative(260), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {Relative(300), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
    };
    for (const Case& c : cases) {
        // The cases share one test, so each needs an empty registry of its own.
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        std::string path = UseExecutable(c.relative, Shipped());
        SCOPED_TRACE(path.size());
        EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), c.result);
        auto lines = Dump();
        if (FAILED(c.result)) {
            EXPECT_TRUE(lines.empty());
            // The type library is found through the same path and refused the same way.
            BSTR loadedFrom;
            ITypeLib* library;
            EXPECT_EQ(LoadModuleTypeLibrary(nullptr, &loadedFrom, &library), c.result);
            continue;
        }
        // The value holds the quotes singly again: they are doubled for the script, and the engine
        // reduces each pair to one.
        EXPECT_TRUE(lines.count("CLSID\\" + kClsid + "\\LocalServer32\\[@]=\"" + path + "\""));
    }
}

TEST_F(Registration, TheModulePathIsSystemCodePageTextWhateverTheThreadUses)
{
    // GetModuleFileNameA answers in the system code page (UTF-8 here); a thread that formats in
    // 932 must not decode the path with 932 on its way to the type library, the resource loader
    // or LocalServer32.
    ASSERT_TRUE(tarn::SetThreadCodePage(932));
    // Set up right after the switch, so the thread gets its code page back even when an assertion
    // leaves the test early.
    tarn::ScopeGuard back([] { tarn::SetThreadCodePage(0); });
    // The letter ü is the two bytes C3 BC in UTF-8, which code page 932 reads as two separate
    // katakana, so a wrong conversion changes the path and shows in the comparison.
    std::string path = UseExecutable("Prüfung テスト/tarnlauncher", Shipped());
    EXPECT_EQ(TheModule().RunRegistryScript(101, true), S_OK);
    EXPECT_TRUE(Dump().count("CLSID\\" + kClsid + "\\LocalServer32\\[@]=\"" + path + "\"")) << path;
    BSTR loadedFrom = nullptr;
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadModuleTypeLibrary(nullptr, &loadedFrom, &library), S_OK);
    // The caller owns both the library reference and the string with the path.
    library->Release();
    SysFreeString(loadedFrom);
}

// MODULE gives the path in double quotes and MODULE_RAW the bare path, whatever the case of the
// name in the script. APPID is known but empty, so its placeholder disappears instead of failing.
TEST_F(Registration, FillsEveryReplacementWhateverTheCaseOfItsName)
{
    struct Case {
        const char* value;
        std::string expected;  // with P for the path
    };
    const Case cases[] = {
        {"'%MODULE%'", "\"P\""},
        {"'%module%'", "\"P\""},
        {"'%Module%'", "\"P\""},
        {"'%MODULE_RAW%'", "P"},
        {"'%module_raw%'", "P"},
        {"'<%APPID%>'", "<>"},
        {"'100%%'", "100%"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        std::string script = std::string("HKCR\r\n{\r\n\tTarnTest = s ") + c.value + "\r\n}\r\n";
        // The folder has a quote in its name, so both forms of the path are also checked for
        // correct escaping.
        std::string path = UseExecutable("it's/server", ResFile().Add("REGISTRY", "#101", Script(script)));
        EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), S_OK) << c.value;
        std::string expected = c.expected;
        // Puts the real path in place of the P. Expectations without one, such as "100%", stay as
        // they are.
        if (auto at = expected.find('P'); at != std::string::npos) expected.replace(at, 1, path);
        EXPECT_EQ(Dump(), (std::set<std::string>{"TarnTest", "TarnTest\\[@]=" + expected})) << c.value;
    }
}

TEST_F(Registration, ReportsResourceProblemsAndHandsTheEngineExactlyTheResourceBytes)
{
    // 28 bytes long, a multiple of four. The size matters for the last case of the table, so an
    // edit has to keep it so.
    const std::string good = "HKCR\r\n{\r\n\tTarnA = s 'a'\r\n}\r\n";
    struct Case {
        const char* name;
        ResFile resources;
        HRESULT result;
        std::set<std::string> lines;
    };
    // A missing type and a missing name are different errors and arrive as such. An empty resource
    // is an empty script and succeeds. A zero byte ends the script, so TarnB behind it is not
    // created.
    const Case cases[] = {
        {"missing id", ResFile().Add("REGISTRY", "#100", Script(good)), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), {}},
        {"missing type", ResFile().Add("TYPELIB", "#1", Library()), HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), {}},
        {"0 bytes", ResFile().Add("REGISTRY", "#101", {}), S_OK, {}},
        {"NUL inside", ResFile().Add("REGISTRY", "#101", Script(good + std::string(1, '\0') + "TarnB = s 'b'\r\n")),
         S_OK, {"TarnA", "TarnA\\[@]=a"}},
        // The script fills its record to the last byte, and the next record's header starts with
        // its size, 65, an "A": read on, the engine would meet a second root named "A" and fail.
        {"ends at its size", ResFile().Add("REGISTRY", "#101", Script(good)).Add("REGISTRY", "#102", Bytes(65, 'x')),
         S_OK, {"TarnA", "TarnA\\[@]=a"}},
    };
    // Resource data is padded to four bytes. A script of another length would be followed by zero
    // bytes, which end it, and reading past its size would then go unnoticed.
    ASSERT_EQ(good.size() % 4, 0u);
    for (const Case& c : cases) {
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        UseExecutable("server", c.resources);
        EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), c.result) << c.name;
        EXPECT_EQ(Dump(), c.lines) << c.name;
    }
}

// Goes through the steps that lead to the script in their order: finding the path, opening the
// file, loading the resource. Each error must come back as the HRESULT of its Win32 code.
TEST_F(Registration, ReportsAnExecutableThatCannotBeOpened)
{
    tarn::module::SetExecutablePath((m_dir.path() + "/absent").c_str());
    EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    tarn::faults::Scope faults;
    // Back to the test program, which has the resources, so the failures from here on come from
    // the injected faults alone.
    tarn::module::SetExecutablePath(nullptr);
    tarn::faults::FailNext(tarn::faults::Point::GetModuleFileNameA, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    // Both ways of opening the file fail before the error is reported.
    tarn::faults::FailAlways(tarn::faults::Point::LoadLibraryExA, ERROR_ACCESS_DENIED);
    EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // FailAlways stays in force until it is reset, and the next check needs an attempt that
    // succeeds.
    tarn::faults::Reset();
    // Only the first attempt to open the file fails now; the second way works, so the script runs
    // and the call succeeds.
    tarn::faults::FailNext(tarn::faults::Point::LoadLibraryExA, ERROR_ACCESS_DENIED);
    EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, true), S_OK);
    EXPECT_TRUE(Has(Dump(), "CLSID\\" + kClsid + "\\LocalServer32"));
    auto before = Dump();
    // The resource is lost before the script starts, so an unregistration must leave the keys
    // written above untouched.
    tarn::faults::FailNext(tarn::faults::Point::LoadResource, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(TheModule().RunRegistryScript(IDR_LAUNCH, false), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(Dump(), before);
}

// The class script runs before the type library in both directions, and its failure ends the call.
// Registering must then add no library, and unregistering must not remove the one that is there.
TEST_F(Registration, AFailingClassScriptLeavesTheTypeLibraryAlone)
{
    // The kind s has no value after it and the block is not closed, which makes the script
    // malformed.
    Bytes broken = Script("HKCR\r\n{\r\n\tTarnLauncher.Launch.1 = s\r\n");
    UseExecutable("broken/server", Shipped(broken));
    EXPECT_EQ(TheModule().RegisterModule(), DISP_E_EXCEPTION);
    EXPECT_FALSE(Has(Dump(), "TypeLib\\" + kLibid));

    // A complete registration is needed first, so that the failing unregistration has a library
    // that it could wrongly remove.
    std::string good = UseExecutable("good/server", Shipped());
    ASSERT_EQ(TheModule().RegisterModule(), S_OK);
    ASSERT_TRUE(Dump().count(kLibraryPath + good));
    UseExecutable("broken/server", Shipped(broken));
    EXPECT_EQ(TheModule().UnregisterModule(), DISP_E_EXCEPTION);
    // Still the path of the good executable, although the broken one is current now.
    EXPECT_TRUE(Dump().count(kLibraryPath + good));
}

// The executables here have a script but no TYPELIB resource, so the library must come from a file
// with the same name and the extension .tlb.
TEST_F(Registration, FallsBackToTheLibraryFileBesideTheExecutable)
{
    ResFile noLibrary;
    noLibrary.Add("REGISTRY", "#101", LaunchScript());
    struct Case {
        std::string executable;
        std::string library;  // written beside it when not empty
        bool loads;
        HRESULT result;       // when it does not load: this, or any failure but E_FAIL when S_OK
    };
    // Only an extension of the file name is replaced: the dot in "v1.2/server" belongs to the
    // folder, and "server.bin.exe" loses just its last part. Of the long names, 259 bytes ending
    // in ".ex" become 256 + 4 = 260 and with the terminator 261, which is too long and gives
    // E_FAIL. 259 bytes ending in ".exe" keep their length and fit, so there the failure comes
    // from the absent file and must be another code.
    const Case cases[] = {
        {"server.exe", "server.tlb", true, S_OK},
        {"server", "server.tlb", true, S_OK},
        {"v1.2/server", "v1.2/server.tlb", true, S_OK},
        {"v1.2/server.bin.exe", "v1.2/server.bin.tlb", true, S_OK},
        {"server.exe", "", false, S_OK},
        {Relative(259, "/x.exe"), "", false, S_OK},
        // ".tlb" and its terminator must fit the 260 bytes of the path.
        {Relative(258, ".exe"), Relative(258, ".tlb"), true, S_OK},
        {Relative(259, ".ex"), "", false, E_FAIL},
        {Relative(259), "", false, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable.size());
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        UseExecutable(c.executable, noLibrary);
        std::string library = m_dir.path() + "/" + c.library;
        if (!c.library.empty()) WriteFile(library, Library());
        BSTR path = nullptr;
        ITypeLib* loaded = nullptr;
        HRESULT hr = LoadModuleTypeLibrary(nullptr, &path, &loaded);
        if (c.loads) {
            ASSERT_EQ(hr, S_OK);
            // Widens the expected path byte by byte, which is correct as long as the test folder
            // has an ASCII name.
            EXPECT_EQ(std::u16string(path), std::u16string(library.begin(), library.end()));
            loaded->Release();
            SysFreeString(path);
            EXPECT_EQ(RegisterModuleTypeLibrary(nullptr), S_OK);
            // The registered path is that of the .tlb file, not of the executable.
            EXPECT_TRUE(Dump().count(kLibraryPath + library));
        } else if (c.result == E_FAIL) {
            EXPECT_EQ(hr, E_FAIL);
        } else {
            EXPECT_TRUE(FAILED(hr) && hr != E_FAIL) << std::hex << hr;
        }
        if (!c.loads) {
            EXPECT_TRUE(path == nullptr && loaded == nullptr);
        }
        // "server.exe" appears again further down without a library and must fail then, so the
        // file can't be left lying there.
        if (!c.library.empty()) std::filesystem::remove(library);
    }
}

// The capacity counts the terminator. A quote is doubled as long as there is room, then only its
// first copy is kept, and the text is cut where the space ends.
TEST(EscapeSingleQuotes, DoublesEveryQuoteThatFitsAndAlwaysTerminates)
{
    struct Case {
        const char16_t* source;
        size_t capacity;
        const char16_t* expected;
    };
    // With two quotes and a capacity of 4, the first becomes two characters and the second gets
    // one, since the fourth place is needed for the terminator: three quotes come out.
    const Case cases[] = {
        {u"it's", 10, u"it''s"},
        {u"''", 10, u"''''"},
        {u"", 10, u""},
        {u"abc", 1, u""},
        {u"abc", 3, u"ab"},
        {u"'", 2, u"'"},  // the second copy would take the terminator's place
        {u"'", 3, u"''"},
        {u"ab'", 4, u"ab'"},
        {u"''", 4, u"'''"},
    };
    for (const Case& c : cases) {
        char16_t destination[16];
        // The filler makes an overrun visible: the element just behind the capacity must still be
        // # after the call.
        std::fill(std::begin(destination), std::end(destination), u'#');
        EscapeSingleQuotes(destination, c.capacity, c.source);
        EXPECT_EQ(std::u16string(destination), std::u16string(c.expected)) << c.capacity;
        EXPECT_EQ(destination[c.capacity], u'#') << "wrote past the capacity";
    }
    char16_t untouched = u'#';
    // With no capacity there is no room even for a terminator, so nothing may be written.
    EscapeSingleQuotes(&untouched, 0, u"abc");
    EXPECT_EQ(untouched, u'#');
}

// Zero stays S_OK, and a value that is already a failure HRESULT, such as E_FAIL, passes
// unchanged. Otherwise the low 16 bits are combined with 0x80070000, so 0x12345 gives 0x80072345.
TEST(LastErrorResult, TurnsPositiveCodesIntoWin32Results)
{
    const std::pair<DWORD, HRESULT> cases[] = {
        {0, S_OK},
        {ERROR_ACCESS_DENIED, E_ACCESSDENIED},
        {ERROR_RESOURCE_NAME_NOT_FOUND, (HRESULT)0x80070716},
        {0x12345, (HRESULT)0x80072345},
        {(DWORD)E_FAIL, E_FAIL},
    };
    for (const auto& [code, result] : cases) {
        // Set directly before the call, because other system calls in between could replace the
        // thread's last error.
        SetLastError(code);
        EXPECT_EQ(LastErrorResult(), result) << code;
    }
}

// The folder ends with the last backslash, slash or colon, which is kept. "docs/x:y\z.hlp" has all
// three and is cut behind the backslash; a name with none of them gives an empty folder.
TEST(HelpDirectory, IsTheHelpFilesFolderWithItsLastSeparator)
{
    struct Case {
        const char16_t* helpFile;
        const char16_t* directory;  // null when it does not fit
    };
    const Case cases[] = {
        {u"C:\\Help\\Tarn\\tarn.hlp", u"C:\\Help\\Tarn\\"},
        {u"C:tarn.hlp", u"C:"},
        {u"tarn.hlp", u""},
        {u"/usr/share/help/tarn.hlp", u"/usr/share/help/"},
        {u"docs/x:y\\z.hlp", u"docs/x:y\\"},
        {u"\\", u"\\"},
    };
    for (const Case& c : cases) {
        BSTR helpFile = SysAllocString(c.helpFile);
        OLECHAR directory[MAX_PATH];
        ASSERT_TRUE(HelpDirectory(helpFile, directory));
        EXPECT_EQ(std::u16string(directory), std::u16string(c.directory));
        SysFreeString(helpFile);
    }
    // The length of the whole file name decides, not that of the folder: neither name has a
    // separator, yet 259 characters are accepted and 260 refused.
    std::u16string longest(MAX_PATH - 1, u'a'), tooLong(MAX_PATH, u'a');
    OLECHAR directory[MAX_PATH];
    BSTR fits = SysAllocString(longest.c_str()), doesNot = SysAllocString(tooLong.c_str());
    EXPECT_TRUE(HelpDirectory(fits, directory));
    EXPECT_FALSE(HelpDirectory(doesNot, directory));
    SysFreeString(fits);
    SysFreeString(doesNot);
}

// Uses a different library from the one that the module was initialized with, so its ID, version
// 2.3, language 409 and help folder can only come from the library's own attributes.
TEST_F(Registration, RegistersAndRemovesALibraryByItsOwnAttributesAndHelpFolder)
{
    const std::string key = "TypeLib\\{5B0E8C4A-7D21-4F6E-9A3B-C8D41E2F0A97}\\2.3";
    ResFile resources;
    resources.Add("TYPELIB", "#1", ReadFile(TARN_OTHER_TYPELIB_FILE));
    std::string path = UseExecutable("other/server", resources);
    ASSERT_EQ(RegisterModuleTypeLibrary(nullptr), S_OK);
    auto lines = Dump();
    EXPECT_TRUE(lines.count(key + "\\409\\win32\\[@]=" + path));
    EXPECT_TRUE(lines.count(key + "\\HELPDIR\\[@]=C:\\Docs\\"));
    ASSERT_EQ(UnregisterModuleTypeLibrary(nullptr), S_OK);
    EXPECT_FALSE(Has(Dump(), key));
}

// The services' error must come back unchanged, and the work of the class script, done before, is
// not taken back: registering leaves the class keys without a library, unregistering leaves the
// library without its class keys.
TEST_F(Registration, ReportsTheTypeLibraryServicesFailuresAndKeepsWhatTheScriptWrote)
{
    const HRESULT failure = (HRESULT)0x8002801C;  // TYPE_E_REGISTRYACCESS
    struct Case {
        tarn::faults::Point service;
        bool always;
        bool doRegister;
        bool classKeys, libraryKeys;  // what the registry holds afterwards
    };
    // LoadTypeLib fails on every call, so that the fallback to a file beside the executable meets
    // the same error and can't put its own in its place.
    const Case cases[] = {
        {tarn::faults::Point::RegisterTypeLib, false, true, true, false},
        {tarn::faults::Point::LoadTypeLib, true, true, true, false},
        {tarn::faults::Point::UnRegisterTypeLib, false, false, false, true},
        {tarn::faults::Point::LoadTypeLib, true, false, false, true},
    };
    const std::string localServer = "CLSID\\" + kClsid + "\\LocalServer32";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(tarn::faults::Name(c.service)) + (c.doRegister ? " registering" : " unregistering"));
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        // An unregistration needs something to remove. This is done before a fault is set, so that
        // it can succeed.
        if (!c.doRegister) {
            ASSERT_EQ(TheModule().RegisterModule(), S_OK);
        }
        // Declared inside the loop, so that a lasting fault ends with its case: the third case
        // starts with a registration that has to load the library which the second case refuses.
        tarn::faults::Scope faults;
        if (c.always) {
            tarn::faults::FailAlways(c.service, failure);
        } else {
            tarn::faults::FailNext(c.service, failure);
        }
        EXPECT_EQ(c.doRegister ? TheModule().RegisterModule() : TheModule().UnregisterModule(), failure);
        auto lines = Dump();
        // The LocalServer32 key stands for the class keys, because CLSID itself stays after an
        // unregistration.
        EXPECT_EQ(Has(lines, localServer), c.classKeys);
        EXPECT_EQ(Has(lines, "TypeLib\\" + kLibid), c.libraryKeys);
    }
}

}  // namespace
