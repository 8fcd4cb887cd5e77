/*
 * Checks the two lookups between a class's readable name and its CLSID against registry keys that
 * the fixture writes. SetUp switches to an in-memory store and fills it before a test runs, so
 * both tests start from the same entries. One direction follows the name's CLSID subkey, the other
 * the ProgID subkey under CLSID.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace {

const CLSID kLaunch = {0x3D7A5C21, 0x9E04, 0x4B6F, {0xA1, 0xC8, 0x52, 0xE0, 0xB7, 0xF4, 0xD9, 0x13}};
const CLSID kUnnamed = {0x3D7A5C21, 0x9E04, 0x4B6F, {0xA1, 0xC8, 0x52, 0xE0, 0xB7, 0xF4, 0xD9, 0x14}};

void Write(const char* key, const char* text)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    if (text) RegSetValueExA(opened, nullptr, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
    RegCloseKey(opened);
}

// The names a registration writes, and a few that a broken one leaves.
class ProgIds : public ::testing::Test {
protected:
    void SetUp() override
    {
        tarn::registry::UseStore(":memory:");
        Write("TarnLauncher.Launch.1", "Launch Class");
        Write("TarnLauncher.Launch.1\\CLSID", "{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}");
        Write("TarnLauncher.Launch", "Launch Class");
        // Lower-case digits must give the same CLSID as the upper-case ones above. The next key's
        // text lacks the braces, which makes it malformed.
        Write("TarnLauncher.Launch\\CLSID", "{3d7a5c21-9e04-4b6f-a1c8-52e0b7f4d913}");
        Write("Broken.Clsid\\CLSID", "3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913");
        Write("No.Clsid", "A class without its identifier");
        Write("CLSID\\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}\\ProgID", "TarnLauncher.Launch.1");
        Write("CLSID\\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D914}", "A class without a ProgID");
    }
    void TearDown() override { tarn::registry::UseStore(":memory:"); }
};

}  // namespace

TEST_F(ProgIds, ClsidFromProgIdReadsTheRegistry)
{
    // A key without a CLSID subkey gives REGDB_E_CLASSNOTREG. TarnLauncher.Launch\CLSID is such a
    // key too, yet its row expects CO_E_CLASSSTRING: a name with a backslash must not work as a
    // registry path.
    struct Case {
        const char16_t* progId;
        HRESULT expected;
        CLSID clsid;
    } cases[] = {
        {u"TarnLauncher.Launch.1", S_OK, kLaunch},
        {u"tarnlauncher.launch", S_OK, kLaunch},
        {u"No.Such.Name", CO_E_CLASSSTRING, GUID_NULL},
        {u"", CO_E_CLASSSTRING, GUID_NULL},
        {u"TarnLauncher.Launch\\CLSID", CO_E_CLASSSTRING, GUID_NULL},
        {u"Broken.Clsid", CO_E_CLASSSTRING, GUID_NULL},
        {u"No.Clsid", REGDB_E_CLASSNOTREG, GUID_NULL},
    };
    for (const Case& c : cases) {
        // Starts from a real CLSID, so a failing call that leaves the output alone is caught by
        // the GUID_NULL rows.
        CLSID clsid = kUnnamed;
        EXPECT_EQ(CLSIDFromProgID((LPCOLESTR)c.progId, &clsid), c.expected);
        EXPECT_EQ(clsid, c.clsid);
    }
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID((LPCOLESTR)u"TarnLauncher.Launch", nullptr), E_INVALIDARG);
}

TEST_F(ProgIds, ProgIdFromClsidIsTaskMemory)
{
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kLaunch, &progId), S_OK);
    EXPECT_EQ(std::u16string((const char16_t*)progId), u"TarnLauncher.Launch.1");
    CoTaskMemFree(progId);
    // Not task memory: the failing call has to overwrite it with null, or a caller that frees the
    // result would free a literal.
    progId = (LPOLESTR)u"stale";
    EXPECT_EQ(ProgIDFromCLSID(kUnnamed, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
    EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ProgIDFromCLSID(kLaunch, nullptr), E_INVALIDARG);
}
