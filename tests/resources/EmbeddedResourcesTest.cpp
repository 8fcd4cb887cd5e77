// What the build embeds: the scripts byte for byte, the type library, and the descriptive
// resources, in language 1033, the same in the Linux section as in the Windows image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "platform/posix/module/image.h"
#include "resources/PeImage.h"
#include "resources/VersionInfo.h"
#include "resources/ResourceFixture.h"
#include "resources/resource.h"

using namespace tarn::fixture;

namespace {

// Checks the resources embedded in this test executable and in the Windows build, against their
// source files and against each other. The Linux side is read in two ways: LinuxResources lists
// the entries of the module image, and ReadResource fetches one through the Windows-style resource
// calls. The Windows side is parsed by PeImage in the fixture's SetUp, and its tests are skipped
// when no such build exists. Both sides key resources by the same text form, so one map can be
// looked up in the other.
const std::string kSource = TARN_SOURCE_DIR;

std::string OwnPath()
{
    char path[4096];
    // A null module means the running program. The string is built from the returned length, so a
    // failed call, which returns 0, gives an empty path.
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

// Resources keyed by (type, name, language) as text: "#n" for ordinals.
using ResourceKey = std::tuple<std::string, std::string, uint16_t>;

// Must produce the same spelling as PeImage's keys: ordinal 7 becomes "#7". Names are narrowed one
// unit at a time, which keeps ASCII names intact.
std::string KeyText(const tarn::module::ResourceName& name)
{
    if (name.isOrdinal) return "#" + std::to_string(name.ordinal);
    return std::string(name.text.begin(), name.text.end());
}

std::map<ResourceKey, Bytes> LinuxResources()
{
    std::unique_ptr<tarn::module::ModuleImage> image;
    std::map<ResourceKey, Bytes> resources;
    // A failed open gives an empty map, not a test failure, so callers have to check that entries
    // came back.
    if (tarn::module::ModuleImage::Open(OwnPath().c_str(), &image) != ERROR_SUCCESS) return resources;
    // The bytes are copied because the image that holds them is destroyed on return.
    for (const auto& entry : image->Entries())
        resources[{KeyText(entry.type), KeyText(entry.name), entry.language}] =
            Bytes(entry.data, entry.data + entry.size);
    return resources;
}

TEST(Scripts, AreAsciiLinesEndedByCrLfWithoutByteOrderMarkOrNul)
{
    for (const char* name : {"/resources/AppID.rgs", "/resources/Launch.rgs"}) {
        SCOPED_TRACE(name);
        Bytes script = ReadFile(kSource + name);
        // The next two checks index back from the end and need two bytes to exist.
        ASSERT_GE(script.size(), 2u);
        EXPECT_EQ(script[script.size() - 2], '\r');
        EXPECT_EQ(script.back(), '\n');
        for (size_t i = 0; i < script.size(); ++i) {
            // Bytes from 0x7F up and control codes other than tab, CR and LF stop the test, so a
            // byte order mark or a NUL is caught here too.
            bool printable = script[i] >= 0x20 && script[i] < 0x7F;
            ASSERT_TRUE(printable || script[i] == '\t' || script[i] == '\r' || script[i] == '\n') << "byte " << i;
            if (script[i] == '\n') {
                ASSERT_EQ(script[i - 1], '\r') << "bare LF at " << i;
            }
            if (script[i] == '\r') {
                ASSERT_EQ(script[i + 1], '\n') << "bare CR at " << i;
            }
            // Indents are tabs only.
            if (i == 0 || script[i - 1] == '\n') {
                EXPECT_NE(script[i], ' ') << "line start " << i;
            }
        }
    }
}

TEST(LinuxExecutable, CarriesTheScriptsAndTheTypeLibraryInItsOwnFile)
{
    struct Case {
        LPCSTR type;
        int id;
        std::string file;
    };
    const Case cases[] = {
        {"REGISTRY", IDR_APPID, kSource + "/resources/AppID.rgs"},
        {"REGISTRY", IDR_LAUNCH, kSource + "/resources/Launch.rgs"},
        {"TYPELIB", IDR_TYPELIB, TARN_TYPELIB_FILE},
    };
    for (const Case& c : cases) {
        Bytes embedded;
        ASSERT_TRUE(ReadResource(OwnPath(), c.type, MAKEINTRESOURCEA(c.id), &embedded)) << c.type << c.id;
        Bytes expected = ReadFile(c.file);
        // ReadFile returns nothing for a file it cannot open, so without this check a wrong path
        // could match an empty resource.
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_EQ(embedded, expected) << c.type << " " << c.id;
    }
    Bytes library;
    // Looked up by the literal 1 rather than IDR_TYPELIB, so changing that constant alone would
    // show up here.
    ASSERT_TRUE(ReadResource(OwnPath(), "TYPELIB", MAKEINTRESOURCEA(1), &library));
    EXPECT_EQ(std::string(library.begin(), library.begin() + 4), "MSFT");
}

TEST(LinuxExecutable, HoldsEveryResourceOnceInLanguage1033)
{
    auto resources = LinuxResources();
    // The language is left out of this key, so a resource present in two languages counts 2 and
    // fails the check for 1.
    std::map<std::pair<std::string, std::string>, int> variants;
    for (const auto& [key, bytes] : resources) {
        EXPECT_EQ(std::get<2>(key), 1033) << std::get<0>(key) << " " << std::get<1>(key);
        ++variants[{std::get<0>(key), std::get<1>(key)}];
    }
    // "#6", "#16" and "#24" are the standard Windows types for string tables, version information
    // and manifests.
    const std::pair<std::string, std::string> expected[] = {
        {"REGISTRY", "#100"}, {"REGISTRY", "#101"}, {"TYPELIB", "#1"},
        {"#6", "#7"}, {"#16", "#1"}, {"#24", "#1"},
    };
    // Compared before the loop, because indexing the map with a missing key inserts an entry and
    // changes its size.
    EXPECT_EQ(variants.size(), std::size(expected));
    for (const auto& resource : expected) EXPECT_EQ(variants[resource], 1) << resource.first << resource.second;
}

class WindowsExecutable : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("TARN_WINDOWS_EXE");
        // An empty environment variable counts as unset and falls back to the path compiled in.
        m_path = path && *path ? path : TARN_WINDOWS_EXE;
        if (!std::filesystem::exists(m_path)) GTEST_SKIP() << "no Windows build at " << m_path;
        std::string error;
        ASSERT_TRUE(m_image.Read(ReadFile(m_path), &error)) << error;
    }
    // Returns null when the resource is absent in language 1033. The pointer leads into m_image
    // and is valid as long as the fixture is.
    const Bytes* Resource(const std::string& type, const std::string& name)
    {
        auto found = m_image.resources.find({type, name, 1033});
        return found == m_image.resources.end() ? nullptr : &found->second;
    }
    std::string m_path;
    PeImage m_image;
};

TEST_F(WindowsExecutable, IsA32BitGuiProgramNeedingOnlySystemLibraries)
{
    // 0x14C is the i386 machine type, 0x10B marks a PE32 optional header, and subsystem 2 is the
    // Windows GUI.
    EXPECT_EQ(m_image.machine, 0x14C);
    EXPECT_EQ(m_image.optionalMagic, 0x10B);
    EXPECT_EQ(m_image.subsystem, 2);
    // Without this, an import list that failed to parse would pass the loop below untested.
    EXPECT_FALSE(m_image.imports.empty());
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll", "ole32.dll",
                                          "oleaut32.dll", "msvcrt.dll", "gdi32.dll", "shell32.dll"};
    for (const std::string& library : m_image.imports) EXPECT_TRUE(system.count(library)) << library;
}

TEST_F(WindowsExecutable, CarriesNoDebugSections)
{
    // They are kept apart, in TarnLauncher.exe.debug, which the executable names.
    bool linked = false;
    for (const std::string& name : m_image.sectionNames) {
        // rfind with position 0 matches only at the start of the name, so ".gnu_debuglink" is not
        // taken for a debug section.
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
        linked = linked || name == ".gnu_debuglink";
    }
    EXPECT_TRUE(linked);
    EXPECT_FALSE(m_image.sectionNames.empty());
}

TEST_F(WindowsExecutable, CarriesTheSameResourcesAsTheLinuxExecutable)
{
    auto linux = LinuxResources();
    ASSERT_FALSE(linux.empty());
    // Equal sizes, together with finding each Linux key below, mean that neither side has a
    // resource the other lacks.
    EXPECT_EQ(m_image.resources.size(), linux.size());
    for (const auto& [key, bytes] : linux) {
        auto found = m_image.resources.find(key);
        ASSERT_NE(found, m_image.resources.end()) << std::get<0>(key) << " " << std::get<1>(key);
        // widl stamps each library with the time it was built, so each build has its own.
        if (std::get<0>(key) == "TYPELIB") continue;
        EXPECT_EQ(found->second, bytes) << std::get<0>(key) << " " << std::get<1>(key);
    }
    const Bytes* appId = Resource("REGISTRY", "#100");
    ASSERT_NE(appId, nullptr);
    EXPECT_EQ(*appId, ReadFile(kSource + "/resources/AppID.rgs"));
    const Bytes* library = Resource("TYPELIB", "#1");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(std::string(library->begin(), library->begin() + 4), "MSFT");
    // Makes up for the byte comparison skipped above: when the library from the same build lies
    // beside the executable, the embedded copy must equal it.
    std::filesystem::path built = std::filesystem::path(m_path).parent_path() / "TarnLauncher.tlb";
    if (std::filesystem::exists(built)) {
        EXPECT_EQ(*library, ReadFile(built.string()));
    }
}

TEST_F(WindowsExecutable, NamesTheProjectInStringBlock7)
{
    const Bytes* block = Resource("#6", "#7");
    ASSERT_NE(block, nullptr);
    auto strings = StringBlock(*block);
    ASSERT_EQ(strings.size(), 16u);
    // Block n holds the string ids from (n - 1) * 16, so block 7 covers 96 to 111 and id 100 is at
    // index 4. The other fifteen must be empty.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(strings[i], i == 100 - 96 ? u"TarnLauncher" : u"") << i;
}

TEST_F(WindowsExecutable, DescribesItselfInItsVersionInformation)
{
    const Bytes* version = Resource("#16", "#1");
    ASSERT_NE(version, nullptr);
    VersionInfo info;
    std::string error;
    ASSERT_TRUE(ParseVersionInfo(*version, &info, &error)) << error;
    // The signature and structure version that open VS_FIXEDFILEINFO. Indices count its 32-bit
    // words; words 2 to 5, the file and product versions, are not checked.
    const uint32_t fixed[] = {0xFEEF04BD, 0x00010000};
    EXPECT_EQ(info.fixed[0], fixed[0]);
    EXPECT_EQ(info.fixed[1], fixed[1]);
    EXPECT_EQ(info.fixed[6], 0x3Fu);   // flags mask
    EXPECT_EQ(info.fixed[7], 0u);      // flags
    EXPECT_EQ(info.fixed[8], 4u);      // VOS__WINDOWS32
    EXPECT_EQ(info.fixed[9], 1u);      // VFT_APP
    EXPECT_EQ(info.fixed[10], 0u);     // subtype
    EXPECT_EQ(info.fixed[11], 0u);     // date
    EXPECT_EQ(info.fixed[12], 0u);
    EXPECT_EQ(info.stringBlock, u"040904B0");
    // The same pair as the block name above, in another order: language 0x0409 (1033) in the low
    // half and code page 0x04B0 (1200, UTF-16) in the high half.
    EXPECT_EQ(info.translation, 0x04B00409u);
    const std::pair<std::u16string, std::u16string> strings[] = {
        {u"FileDescription", u"TarnLauncher Module"},
        {u"InternalName", u"TarnLauncher"},
        {u"OriginalFilename", u"TarnLauncher.EXE"},
        {u"OLESelfRegister", u""},
    };
    for (const auto& [key, value] : strings) {
        // Presence comes first because operator[] would insert an empty value, and a missing
        // OLESelfRegister would then match its expected empty string.
        ASSERT_TRUE(info.strings.count(key)) << std::string(key.begin(), key.end());
        EXPECT_EQ(info.strings[key], value) << std::string(key.begin(), key.end());
    }
    // These keys only have to exist; their values are left open.
    for (const char16_t* key : {u"CompanyName", u"LegalCopyright", u"ProductName", u"FileVersion", u"ProductVersion"})
        EXPECT_TRUE(info.strings.count(key)) << std::string(key, key + std::char_traits<char16_t>::length(key));
}

TEST_F(WindowsExecutable, AsksToRunAsItsInvokerWithoutUiAccess)
{
    const Bytes* manifest = Resource("#24", "#1");
    ASSERT_NE(manifest, nullptr);
    std::string text(manifest->begin(), manifest->end());
    // A plain text search, so attribute order and spacing must match exactly.
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    EXPECT_EQ(text.find("dependentAssembly"), std::string::npos);
    EXPECT_EQ(text.find("compatibility"), std::string::npos);
}

}  // namespace
