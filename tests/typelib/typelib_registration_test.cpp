// RegisterTypeLib, UnRegisterTypeLib and LoadRegTypeLib over the registry store.
#include <vector>

#include "TypeLibTest.h"
#include "launch/Identifiers.h"
#include "platform/posix/base/faults.h"

namespace {

// Checks which keys registering a type library writes, which version and locale a lookup chooses,
// and what unregistering removes or leaves. SetUp selects the in-memory store and loads the
// library from TARN_TYPELIB_FILE; Register then records whatever path the test gives it. Results
// are read back with KeyExists and Value, while Write plants keys by hand for cases that Register
// does not set up.
const std::string kLibrary = "TypeLib\\{C4B81F3E-2A6D-4E09-9F72-1E5D83A06BC2}";
const std::string kInterface = "Interface\\{7E05D3A4-B1C9-4D28-86FE-0A4B29C57E61}";
const std::string kMarshaler = "{00020424-0000-0000-C000-000000000046}";

bool KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The two bracketed texts keep a missing key and a failed read apart in a mismatch message. A null
// name reads the key's default value.
std::string Value(const std::string& path, const char* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "(no key)";
    char data[512] = {};
    // One byte is held back so that the zero-filled buffer ends the string even when the stored
    // data has no NUL; data over 511 bytes comes back as "(no value)".
    DWORD size = sizeof data - 1, type = 0;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(data) : "(no value)";
}

// Missing parents are created along the way, so a test can plant a deep path in one call. The
// assertion ends only this helper, not the calling test.
void Write(const std::string& path, const std::string& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), (DWORD)data.size() + 1);
    RegCloseKey(key);
}

class TypeLibRegistration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        library = LoadFile(TARN_TYPELIB_FILE);
    }
    // The path is only recorded: it need not be the file that library was loaded from, or exist at
    // all.
    HRESULT Register(const char* path, const char16_t* helpDir = nullptr)
    {
        std::u16string wide = Wide(path);
        return RegisterTypeLib(library.Get(), wide.c_str(), helpDir);
    }
    ComRef<ITypeLib> library;
    tarn::faults::Scope faults;
};

}  // namespace

TEST_F(TypeLibRegistration, WritesTheLibraryAndItsDualInterface)
{
    ASSERT_EQ(Register(TARN_TYPELIB_FILE), S_OK);
    struct Case {
        std::string key;
        const char* name;
        std::string data;
    } cases[] = {
        {kLibrary + "\\1.0", nullptr, "TarnLauncher 1.0 Type Library"},
        {kLibrary + "\\1.0\\FLAGS", nullptr, "0"},
        {kLibrary + "\\1.0\\0\\win32", nullptr, TARN_TYPELIB_FILE},
        {kLibrary + "\\1.0\\HELPDIR", nullptr, ""},
        {kInterface, nullptr, "ILaunch"},
        {kInterface + "\\ProxyStubClsid", nullptr, kMarshaler},
        {kInterface + "\\ProxyStubClsid32", nullptr, kMarshaler},
        {kInterface + "\\TypeLib", nullptr, "{C4B81F3E-2A6D-4E09-9F72-1E5D83A06BC2}"},
        {kInterface + "\\TypeLib", "Version", "1.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Value(c.key, c.name), c.data) << c.key;
    EXPECT_FALSE(KeyExists("CLSID\\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}")) << "coclasses are not registered";
    EXPECT_FALSE(KeyExists("Interface\\{00020400-0000-0000-C000-000000000046}")) << "imports are not registered";
}

TEST_F(TypeLibRegistration, HelpDirectoryIsWrittenAsGiven)
{
    ASSERT_EQ(Register("/opt/tarn/TarnLauncher.exe", u"/opt/tarn/help/"), S_OK);
    EXPECT_EQ(Value(kLibrary + "\\1.0\\HELPDIR"), "/opt/tarn/help/");
    EXPECT_EQ(Value(kLibrary + "\\1.0\\0\\win32"), "/opt/tarn/TarnLauncher.exe");
}

TEST_F(TypeLibRegistration, LoadRegTypeLibFollowsTheRegisteredPath)
{
    ComRef<ITypeLib> loaded;
    // The store must hold no registration yet, or this first lookup would succeed.
    EXPECT_EQ(LoadRegTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, loaded.Receive()), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(Register(TARN_TYPELIB_FILE), S_OK);
    struct Case {
        WORD major, minor;
        LCID lcid;
        HRESULT result;
    } cases[] = {
        {1, 0, 0, S_OK}, {1, 0, 0x409, S_OK}, {1, 0, 0x400, S_OK},
        {1, 1, 0, TYPE_E_LIBNOTREGISTERED}, {2, 0, 0, TYPE_E_LIBNOTREGISTERED}, {0, 0, 0, TYPE_E_LIBNOTREGISTERED},
    };
    // Only locale 0 is registered, so 0x409 and 0x400 succeed by falling back to it. Asking for
    // 1.1 fails because 1.0 is lower; 2.0 and 0.0 fail because the major version must match.
    for (const Case& c : cases) {
        HRESULT hr = LoadRegTypeLib(LIBID_TARNLAUNCHERLib, c.major, c.minor, c.lcid, loaded.Receive());
        EXPECT_EQ(hr, c.result) << c.major << "." << c.minor << " lcid " << c.lcid;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(loaded->GetTypeInfoCount(), 2u);
        }
    }
    ComRef<ITypeInfo> info;
    ASSERT_EQ(LoadRegTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0x400, loaded.Receive()), S_OK);
    EXPECT_EQ(loaded->GetTypeInfoOfGuid(IID_ILaunch, info.Receive()), S_OK);
}

TEST_F(TypeLibRegistration, VersionAndLocaleChoice)
{
    const GUID libid = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
    const std::string key = "TypeLib\\{11111111-2222-3333-0404-050505050505}";
    // The values are labels, not files: the query is expected to return the stored text as it is.
    // Minor versions are hexadecimal in key names, so 1.a is 1.10.
    Write(key + "\\1.3\\0\\win32", "v1.3");
    Write(key + "\\1.5\\0\\win32", "v1.5");
    Write(key + "\\1.a\\0\\win32", "v1.10");
    Write(key + "\\2.0\\409\\win32", "v2.0 en-US");
    Write(key + "\\2.0\\9\\win32", "v2.0 en");
    struct Case {
        WORD major, minor;
        LCID lcid;
        std::string path;
    } cases[] = {
        {1, 3, 0, "v1.3"},        {1, 4, 0, "v1.10"},        {1, 0, 0, "v1.10"},
        {1, 11, 0, "(none)"},     {1, 10, 0, "v1.10"},       {2, 0, 0x409, "v2.0 en-US"},
        {2, 0, 0x809, "v2.0 en"}, {2, 0, 0x407, "(none)"},   {3, 0, 0, "(none)"},
    };
    // An exact minor wins, so 1.3 gives v1.3; otherwise the highest minor above the request does,
    // so 1.4 passes over 1.5 for 1.10, and 1.11 finds nothing. Locale 0x809 has no key and falls
    // back to its primary language, 0x809 & 0x3FF = 9; 0x407 gives 7, which has no key, and there
    // is no 0 key either.
    for (const Case& c : cases) {
        Bstr path;
        HRESULT hr = QueryPathOfRegTypeLib(libid, c.major, c.minor, c.lcid, path.Receive());
        EXPECT_EQ(SUCCEEDED(hr) ? Narrow(path.Get()) : "(none)", c.path) << c.major << "." << c.minor;
    }
}

TEST_F(TypeLibRegistration, UnregisterRemovesWhatRegisterWrote)
{
    ASSERT_EQ(Register(TARN_TYPELIB_FILE), S_OK);
    ASSERT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_FALSE(KeyExists(kLibrary));
    EXPECT_FALSE(KeyExists(kInterface));
    EXPECT_TRUE(KeyExists("TypeLib")) << "the shared parents stay";
    EXPECT_TRUE(KeyExists("Interface"));
    // With the keys gone, a repeated removal is an error, not a silent success.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
}

TEST_F(TypeLibRegistration, UnregisterLeavesOtherLocalesAndForeignInterfaces)
{
    ASSERT_EQ(Register(TARN_TYPELIB_FILE), S_OK);
    // Planted as a second locale of the same version, so removing locale 0 must leave 1.0 and its
    // FLAGS in place.
    Write(kLibrary + "\\1.0\\409\\win32", TARN_TYPELIB_FILE);
    ASSERT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_FALSE(KeyExists(kLibrary + "\\1.0\\0"));
    EXPECT_EQ(Value(kLibrary + "\\1.0\\409\\win32"), TARN_TYPELIB_FILE);
    EXPECT_EQ(Value(kLibrary + "\\1.0\\FLAGS"), "0");
    EXPECT_EQ(Value(kInterface), "ILaunch") << "the other locale still uses the interface";

    // Interface keys that another library has taken over since are not ours to remove.
    Write(kInterface + "\\TypeLib", "{99999999-0000-0000-0000-000000000000}");
    // This was the last locale, so the library key goes as well; the interface stays only because
    // its TypeLib now names another library.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0x409, SYS_WIN32), S_OK);
    EXPECT_FALSE(KeyExists(kLibrary));
    EXPECT_EQ(Value(kInterface), "ILaunch");
}

TEST_F(TypeLibRegistration, UnregisterWithoutTheFileStillRemovesTheLibraryKeys)
{
    // Registration works from the library already in memory; unregistering needs the file at the
    // recorded path to learn the interfaces, and here there is none.
    ASSERT_EQ(Register("/nonexistent/TarnLauncher.tlb"), S_OK);
    ASSERT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), S_OK);
    EXPECT_FALSE(KeyExists(kLibrary));
    EXPECT_TRUE(KeyExists(kInterface)) << "which interfaces were registered is unknown without the file";
}

TEST_F(TypeLibRegistration, RefusedWritesAndBadArguments)
{
    Write("TypeLib", "");
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "TypeLib", true), ERROR_SUCCESS);
    EXPECT_EQ(Register(TARN_TYPELIB_FILE), TYPE_E_REGISTRYACCESS);
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "TypeLib", false), ERROR_SUCCESS);

    ASSERT_EQ(Register(TARN_TYPELIB_FILE), S_OK);
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, kInterface.c_str(), true), ERROR_SUCCESS);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, kInterface.c_str(), false), ERROR_SUCCESS);
    // Succeeds only if the refused attempt left the library registered, since removing an absent
    // one gives TYPE_E_REGISTRYACCESS.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), S_OK) << "a refusal can be retried";
    EXPECT_FALSE(KeyExists(kLibrary));

    EXPECT_EQ(RegisterTypeLib(nullptr, u"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(RegisterTypeLib(library.Get(), nullptr, nullptr), E_INVALIDARG);
    // The library is already unregistered here, so E_INVALIDARG shows that the bad SYSKIND is
    // noticed before the missing key.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, (SYSKIND)9), E_INVALIDARG);
}
