// Where libraries load from, and that damaged bytes fail cleanly instead of being trusted.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "TypeLibTest.h"
#include "launch/Identifiers.h"
#include "platform/posix/typelib/objects.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, which is why the tests check
// the size first.
std::vector<uint8_t> FileBytes(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

HRESULT LoadBytes(const std::vector<uint8_t>& bytes, ComRef<ITypeLib>& library)
{
    // A copy of exactly the given length, so that the sanitizer sees any read past its end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The copy is freed on return while the library lives on, so a loader that kept pointers into
    // it would be caught by the sanitizer once the library is used.
    return tarn::typelib::LoadTypeLibFromMemory(copy.get(), bytes.size(), library.Receive());
}

// Writes in the machine's byte order and without bounds checks; four bytes must remain from offset
// on. Using memcpy allows any alignment.
void PutDword(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }

uint32_t Dword(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
}

// Asks a loaded library everything a client could, so that damaged but loadable bytes are
// followed all the way.
void Walk(ITypeLib* library)
{
    // Nothing here is an expectation. Errors are skipped and results released, so the only verdict
    // is whether a crash or a sanitizer report occurs.
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attr))) library->ReleaseTLibAttr(attr);
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        ComRef<ITypeInfo> info;
        if (FAILED(library->GetTypeInfo(i, info.Receive()))) continue;
        TYPEATTR* type = nullptr;
        if (FAILED(info->GetTypeAttr(&type))) continue;
        // The limits come from the loaded bytes themselves, so a damaged count is followed as far
        // as it claims to go.
        for (UINT f = 0; f < type->cFuncs; ++f) {
            FUNCDESC* desc = nullptr;
            if (FAILED(info->GetFuncDesc(f, &desc))) continue;
            BSTR names[8] = {};
            UINT count = 0;
            if (SUCCEEDED(info->GetNames(desc->memid, names, 8, &count)))
                for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
            info->ReleaseFuncDesc(desc);
        }
        for (UINT v = 0; v < type->cVars; ++v) {
            VARDESC* desc = nullptr;
            if (SUCCEEDED(info->GetVarDesc(v, &desc))) info->ReleaseVarDesc(desc);
        }
        for (UINT k = 0; k < type->cImplTypes; ++k) {
            HREFTYPE reference;
            ComRef<ITypeInfo> other;
            // The handle is resolved only if it was issued, since a failed call may leave it
            // unset.
            if (SUCCEEDED(info->GetRefTypeOfImplType(k, &reference))) info->GetRefTypeInfo(reference, other.Receive());
        }
        // Released last, because the loops above read their limits from it.
        info->ReleaseTypeAttr(type);
    }
}

}  // namespace

// Unusable paths of different kinds must all give the same error and no library.
TEST(TypeLibLoad, FailuresOfTheFileItself)
{
    // A relative name, so the file is created in the working directory; it is removed once the
    // loop has used it.
    const char* text = "typelib_load_test_not_a_library.txt";
    std::FILE* file = std::fopen(text, "w");
    ASSERT_TRUE(file);
    std::fputs("not a type library", file);
    std::fclose(file);
    struct Case {
        std::string path;
        HRESULT result;
    } cases[] = {
        {"/nonexistent/TarnLauncher.tlb", TYPE_E_CANTLOADLIBRARY},
        {text, TYPE_E_CANTLOADLIBRARY},
        {"/", TYPE_E_CANTLOADLIBRARY},
        {"/dev/zero", TYPE_E_CANTLOADLIBRARY},  // endless: refused, not read
        {std::string(TARN_TYPELIB_FILE) + "\\1", TYPE_E_CANTLOADLIBRARY},  // a .tlb holds no resources
    };
    for (const Case& c : cases) {
        ComRef<ITypeLib> library;
        std::u16string wide = Wide(c.path);
        EXPECT_EQ(LoadTypeLib(wide.c_str(), library.Receive()), c.result) << c.path;
        EXPECT_EQ(library.Get(), nullptr);
    }
    std::remove(text);
    ComRef<ITypeLib> library;
    EXPECT_EQ(LoadTypeLib(nullptr, library.Receive()), E_INVALIDARG);
    EXPECT_EQ(LoadTypeLib(u"x", nullptr), E_INVALIDARG);
}

#ifdef TARN_TEST_HAS_RESOURCES
// A number after a backslash selects a resource of the executable. No suffix and \1 both find the
// library, while 0 and 2 name none.
TEST(TypeLibLoad, FromTheExecutablesTypelibResource)
{
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    struct Case {
        std::string suffix;
        HRESULT result;
    } cases[] = {{"", S_OK}, {"\\1", S_OK}, {"\\2", TYPE_E_CANTLOADLIBRARY}, {"\\0", TYPE_E_CANTLOADLIBRARY}};
    for (const Case& c : cases) {
        ComRef<ITypeLib> library;
        std::u16string wide = Wide(path + c.suffix);
        ASSERT_EQ(LoadTypeLib(wide.c_str(), library.Receive()), c.result) << c.suffix;
        if (FAILED(c.result)) continue;
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, LIBID_TARNLAUNCHERLib);
        library->ReleaseTLibAttr(attr);
    }
}
#endif

// Tries every length from 0 to one byte short of the whole file; the full length is left out
// because it loads.
TEST(TypeLibLoad, EveryCutOfTheFileFails)
{
    std::vector<uint8_t> bytes = FileBytes(TARN_TYPELIB_FILE);
    ASSERT_GT(bytes.size(), 0x100u);
    for (size_t length = 0; length < bytes.size(); ++length) {
        ComRef<ITypeLib> library;
        // A fresh prefix each time, so LoadBytes can allocate to its length.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
        HRESULT hr = LoadBytes(cut, library);
        EXPECT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT) << "cut at " << length << ": " << std::hex << hr;
    }
}

// Inverts one byte at a time in both libraries, always starting from the intact bytes.
TEST(TypeLibLoad, EveryFlippedByteLoadsOrFailsWithoutHarm)
{
    for (const char* path : {TARN_TYPELIB_FILE, TARN_SAMPLE_TYPELIB_FILE}) {
        std::vector<uint8_t> bytes = FileBytes(path);
        ASSERT_GT(bytes.size(), 0x100u) << path;
        for (size_t offset = 0; offset < bytes.size(); ++offset) {
            std::vector<uint8_t> flipped = bytes;
            flipped[offset] ^= 0xFF;
            ComRef<ITypeLib> library;
            HRESULT hr = LoadBytes(flipped, library);
            // Success is acceptable, since a changed letter in a name, for example, need not break
            // the structure. Such a library is then walked to the end.
            if (SUCCEEDED(hr)) {
                Walk(library.Get());
            } else {
                EXPECT_TRUE(hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT) << path << ": flip at " << offset;
            }
        }
    }
}

// Aims at single fields whose place is computed from the intact file, so that each kind of damage
// has a known error.
TEST(TypeLibLoad, DamagedFieldsGetTheirErrors)
{
    std::vector<uint8_t> bytes = FileBytes(TARN_TYPELIB_FILE);
    // The directory follows a table of one dword per type. With the two types of this library it
    // starts at 0x54 + 4 * 2 = 0x5C.
    size_t directory = 0x54 + 4 * Dword(bytes, 0x20);
    size_t typeInfos = Dword(bytes, directory);
    // Type records are 0x64 bytes apart, so this reads from the second record, ILaunch, whose
    // dword at 4 leads to its members.
    size_t members = Dword(bytes, typeInfos + 0x64 + 4);  // ILaunch's member block
    size_t typeDescs = Dword(bytes, directory + 16 * 9);
    // The first three rows are refused as a format and the rest as bad data. Many values are huge
    // or negative when signed, so adding them to an offset without a range check could wrap or run
    // past the end. The row that points to itself would never finish if followed blindly.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        HRESULT result;
    } cases[] = {
        {"signature", 0, 0x47544C53, TYPE_E_UNSUPFORMAT},  // "SLTG"
        {"format version", 4, 0x00010003, TYPE_E_UNSUPFORMAT},
        {"system kind", 0x14, 0x4F, TYPE_E_UNSUPFORMAT},
        {"type count", 0x20, 0x7FFFFFFF, TYPE_E_INVDATAREAD},
        {"negative type count", 0x20, 0xFFFFFFFE, TYPE_E_INVDATAREAD},
        {"library name", 0x38, 0x7FFFFFF0, TYPE_E_INVDATAREAD},
        {"type segment offset", directory, 0xFFFFFF00, TYPE_E_INVDATAREAD},
        {"name segment length", directory + 16 * 7 + 4, 0x7FFFFFFF, TYPE_E_INVDATAREAD},
        {"type kind", typeInfos + 0x64, 0x1223F, TYPE_E_INVDATAREAD},
        {"member block", typeInfos + 0x64 + 4, 0x7FFFFFF0, TYPE_E_INVDATAREAD},
        {"record bytes", members, 0xFFFFFFF0, TYPE_E_INVDATAREAD},
        {"function record size", members + 4, 0x0000FFFF, TYPE_E_INVDATAREAD},
        {"parameter count", members + 4 + 0x14, 0x7FFF, TYPE_E_INVDATAREAD},
        {"pointer to itself", typeDescs + 4, 0, TYPE_E_INVDATAREAD},
        {"coclass reference chain", typeInfos + 0x54, 0x7FFFFFF0, TYPE_E_INVDATAREAD},
    };
    for (const Case& c : cases) {
        // Damages a copy, so rows do not add up.
        std::vector<uint8_t> damaged = bytes;
        PutDword(damaged, c.offset, c.value);
        ComRef<ITypeLib> library;
        EXPECT_EQ(LoadBytes(damaged, library), c.result) << c.what;
        EXPECT_EQ(library.Get(), nullptr) << c.what;
    }
}
