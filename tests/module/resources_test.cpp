// The module services on Linux: the executable's path with the Windows truncation contract, and
// resources read from a file's resource section, with the Windows error codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/posix/base/faults.h"
#include "platform/system.h"
#include "resources/ResourceFixture.h"
#include "tests/support/temp_dir.h"

using namespace tarn::fixture;

namespace {

// Replaces the reported executable path for one scope. The destructor passes null to end the
// override, so tests that expect the real path can run in any order.
struct PathOverride {
    explicit PathOverride(const std::string& path) { tarn::module::SetExecutablePath(path.c_str()); }
    ~PathOverride() { tarn::module::SetExecutablePath(nullptr); }
};

// A path of exactly `length` bytes below `dir` (folders of at most 200 bytes).
std::string PathOfLength(const std::string& dir, size_t length)
{
    // The length must exceed that of dir by at least one, for the slash; the subtractions are
    // unsigned and would wrap otherwise. Each turn adds 201 bytes, a slash and 200 letters, while
    // more than that is left.
    std::string path = dir;
    while (length - path.size() > 201) path += "/" + std::string(200, 'd');
    // For 300 bytes below "/nowhere" (8), one turn gives 209, and the last part is a slash and 90
    // letters. For 10 bytes no turn runs, and a slash and one letter remain to be added.
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

TEST(GetModuleFileName, ReportsTheRunningExecutable)
{
    char own[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ssize_t length = readlink("/proc/self/exe", own, sizeof own - 1);
    ASSERT_GT(length, 0);
    char path[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), static_cast<DWORD>(length));
    EXPECT_STREQ(path, own);
    // An address inside the executable stands for its image, as its load address does on Windows.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&PathOfLength), path, sizeof path),
              static_cast<DWORD>(length));
}

TEST(GetModuleFileName, CutsAPathThatDoesNotFitAndSaysSo)
{
    // A path fits when its length is less than the size, as the terminator needs a byte. If it
    // fits, the result is the length; if not, the result is the size itself and size - 1 bytes are
    // written. So 259 in 260 returns 259, while 260 in 260 returns 260 with 259 bytes kept. A size
    // of 1 leaves room for the terminator alone.
    struct Case {
        size_t pathLength;
        DWORD size;
        DWORD result;
        size_t written;  // bytes before the terminator
        DWORD lastError;
    };
    const Case cases[] = {
        {259, 260, 259, 259, 0},
        {260, 260, 260, 259, ERROR_INSUFFICIENT_BUFFER},
        {300, 260, 260, 259, ERROR_INSUFFICIENT_BUFFER},
        {10, 11, 10, 10, 0},
        {10, 10, 10, 9, ERROR_INSUFFICIENT_BUFFER},
        {10, 1, 1, 0, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        std::string path = PathOfLength("/nowhere", c.pathLength);
        ASSERT_EQ(path.size(), c.pathLength);
        PathOverride executable(path);
        // Eight guard bytes follow the size given to the call, so a terminator written one place
        // too far shows up at index c.size.
        std::string buffer(c.size + 8, '#');
        // Success is expected to leave the last error alone, so it has to start from a known 0.
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result) << c.pathLength << "/" << c.size;
        EXPECT_EQ(GetLastError(), c.lastError) << c.pathLength << "/" << c.size;
        // c_str() stops at the first terminator, so this checks both the kept bytes and where the
        // terminator was put.
        EXPECT_EQ(std::string(buffer.c_str()), path.substr(0, c.written));
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
    }
}

TEST(GetModuleFileName, FailsAsPlanned)
{
    tarn::faults::Scope faults;
    tarn::faults::FailNext(tarn::faults::Point::GetModuleFileNameA, ERROR_NOT_ENOUGH_MEMORY);
    char path[260];
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// Gives each test a directory of its own, held by the fixture so that the files last as long as
// the modules opened from them.
class ResourceFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        std::string path = m_dir.path() + "/" + name;
        WriteFile(path, bytes);
        return path;
    }
    TempDir m_dir;
};

TEST_F(ResourceFile, FindsResourcesByTypeAndNameAndReportsWhatIsMissing)
{
    ResFile res;
    res.Add("REGISTRY", "#100", ToBytes("script"))
        .Add("REGISTRY", "#102", {})
        .Add("TYPELIB", "#1", ToBytes("MSFT...."))
        .Add("#6", "#7", ToBytes("strings"))
        .Add("NAMED", "SOMENAME", ToBytes("named"));
    std::string path = Write("fixture", ElfWithSection(res.bytes()));

    // An integer id and its "#" text form are the same key, so "#100" finds 100 and RT_STRING,
    // which is 6, finds "#6". Without the "#", "100" is an ordinary name and is missing. Types and
    // names match without regard to case. The type is judged first: an unknown type gives its own
    // error even when the id, such as 100, exists under another type.
    struct Case {
        LPCSTR type;
        LPCSTR name;
        const char* data;  // null when the lookup fails
        DWORD error;
    };
    const Case cases[] = {
        {"REGISTRY", MAKEINTRESOURCEA(100), "script", 0},
        {"registry", MAKEINTRESOURCEA(100), "script", 0},
        {"REGISTRY", "#100", "script", 0},
        {"REGISTRY", MAKEINTRESOURCEA(102), "", 0},
        {"TYPELIB", MAKEINTRESOURCEA(1), "MSFT....", 0},
        {RT_STRING, MAKEINTRESOURCEA(7), "strings", 0},
        {"#6", "#7", "strings", 0},
        {"Named", "someName", "named", 0},
        {"REGISTRY", MAKEINTRESOURCEA(101), nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"REGISTRY", "100", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"REGISTRYX", MAKEINTRESOURCEA(100), nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {RT_VERSION, MAKEINTRESOURCEA(1), nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    for (const Case& c : cases) {
        // An integer id travels in the pointer itself and must not be read as text, so it is
        // printed as a number.
        SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string((ULONG_PTR)c.name) : std::string(c.name));
        SetLastError(0);
        // FindResourceA takes the name before the type, the reverse of the order in Case.
        HRSRC resource = FindResourceA(module, c.name, c.type);
        // Null marks an expected failure; the empty string is a success, because resource 102
        // exists with no bytes.
        if (!c.data) {
            EXPECT_EQ(resource, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(resource, nullptr) << GetLastError();
        HGLOBAL data = LoadResource(module, resource);
        ASSERT_NE(data, nullptr);
        // Resource data has no terminator, so its length must come from SizeofResource.
        EXPECT_EQ(std::string(static_cast<const char*>(LockResource(data)), SizeofResource(module, resource)),
                  c.data);
    }
    EXPECT_TRUE(FreeLibrary(module));
    SetLastError(0);
    // The first call ended the handle, so a second release must be refused rather than accepted
    // again.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ResourceFile, RefusesFilesItCannotReadResourcesFrom)
{
    Bytes goodRes = ResFile().Add("REGISTRY", "#100", ToBytes("x")).bytes();
    // Four bytes off the end leave the last record shorter than its header declares.
    Bytes cutRes(goodRes.begin(), goodRes.end() - 4);
    Bytes overlongRecord = goodRes;
    // A .res file opens with an empty 32-byte record, so offset 32 is the low byte of the next
    // record's data size: it goes from 1 to 255.
    overlongRecord[32] = 0xFF;  // the second record's data size runs past the section
    Bytes elfHeaderOnly = ElfWithSection({});
    // One byte less than a whole header: 63 of 64 bytes.
    elfHeaderOnly.resize(sizeof(Elf64_Ehdr) - 1);
    Bytes badSectionTable = ElfWithSection(goodRes);
    // Puts the section table at 1 GiB, far beyond the end of this small file, while the header
    // itself stays complete.
    reinterpret_cast<Elf64_Ehdr*>(badSectionTable.data())->e_shoff = 1u << 30;

    struct Case {
        const char* name;
        Bytes bytes;
        DWORD error;
    };
    const Case cases[] = {
        {"type library", ToBytes("MSFT\x02\x00\x01\x00"), ERROR_BAD_EXE_FORMAT},
        {"empty", {}, ERROR_BAD_EXE_FORMAT},
        {"cut ELF header", elfHeaderOnly, ERROR_BAD_EXE_FORMAT},
        {"section table beyond the end", badSectionTable, ERROR_BAD_EXE_FORMAT},
        {"cut resource record", ElfWithSection(cutRes), ERROR_BAD_EXE_FORMAT},
        {"record larger than its section", ElfWithSection(overlongRecord), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        std::string path = Write("bad", c.bytes);
        // Cleared for each case, so an error left by the previous file cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA((m_dir.path() + "/absent").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Code is never loaded: without a data-file flag there is nothing to offer.
    std::string good = Write("good", ElfWithSection(goodRes));
    EXPECT_EQ(LoadLibraryExA(good.c_str(), nullptr, 0), nullptr);
}

// A table longer than one read's worth of section headers, with the names far from the start.
TEST_F(ResourceFile, FindsTheResourceSectionBehindManyOthers)
{
    // Three neighbouring counts and a much larger one move the resource section's header along the
    // table, so a mistake at the edge of a read would show.
    for (size_t others : {62, 63, 64, 200}) {
        SCOPED_TRACE(others);
        Bytes res = ResFile().Add("REGISTRY", "#100", ToBytes("script")).bytes();
        std::string path = Write("many", ElfWithSection(res, TARN_RESOURCE_SECTION, others));
        HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << GetLastError();
        HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(100), "REGISTRY");
        ASSERT_NE(resource, nullptr) << GetLastError();
        EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                              SizeofResource(module, resource)),
                  "script");
        FreeLibrary(module);
    }
}

TEST_F(ResourceFile, AnExecutableWithoutResourcesOpensButHasNone)
{
    std::string path = Write("plain", ElfWithSection(ToBytes("code"), ".text"));
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(100), "REGISTRY"), nullptr);
    // A missing resource section does not stop the file from opening; it is reported at lookup,
    // with an error distinct from an unknown type or name.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    FreeLibrary(module);
}

TEST_F(ResourceFile, ServicesFailAsPlanned)
{
    std::string path = Write("fixture", ElfWithSection(ResFile().Add("REGISTRY", "#100", ToBytes("x")).bytes()));
    tarn::faults::Scope faults;
    // A planned fault is used up by one call: the same load with the same path succeeds just
    // below.
    tarn::faults::FailNext(tarn::faults::Point::LoadLibraryExA, ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    tarn::faults::FailNext(tarn::faults::Point::FindResourceA, ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(100), "REGISTRY"), nullptr);
    // The failed lookup leaves the module usable, and the same request now finds the resource.
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(100), "REGISTRY");
    ASSERT_NE(resource, nullptr);
    tarn::faults::FailNext(tarn::faults::Point::LoadResource, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LoadResource(module, resource), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // The failed LoadResource does not end the module handle, so it still has to be freed.
    FreeLibrary(module);
}

}  // namespace
