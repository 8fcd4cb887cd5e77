// register, unregister and check try a script on a copy of the store first: a script that
// would fail half-way writes nothing.
#include <unistd.h>

#include "TarnregProcess.h"
#include "platform/system.h"

namespace {

class DryRunTest : public TarnregTest {
protected:
    void SetUp() override
    {
        TarnregTest::SetUp();
        // The store as another program left it: a key that refuses writes, and keys the
        // scripts below would change.
        ASSERT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
        for (const char* key : {"Pre", "Gone", "Locked"}) {
            HKEY h = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &h, nullptr),
                      ERROR_SUCCESS);
            ASSERT_EQ(RegSetValueExA(h, "v", 0, REG_SZ, (const BYTE*)"keep", 5), ERROR_SUCCESS);
            RegCloseKey(h);
        }
        ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "Locked", true), ERROR_SUCCESS);
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        m_before = ExportAll();
    }
    std::string m_before;
};

}  // namespace

TEST_F(DryRunTest, AScriptThatWouldFailHalfWayWritesNothing)
{
    struct {
        const char* what;
        const char* command;
        std::string script;
        const char* message;
    } cases[] = {
        {"a bad type after a key that existed", "register", "HKCR { Pre = s 'n' { val v = s 'new'  val w = q 'bad' } }",
         ":1:47: unknown value type 'q'"},
        {"a key name over the store's limit", "register", "HKCR { New { " + std::string(256, 'k') + " } }",
         ":1:14: registration would fail: cannot create the key"},
        {"a second root block meets a key that refuses writes", "register",
         "HKCR { New = s 'a' }\nHKCR { Locked { val x = s 'y' } }", ":2:"},
        {"an unregistration meets a key that refuses deletes", "unregister",
         "HKCR { Gone { val v = s 'x' } Locked { val v = s 'y' } }", "would fail: cannot"},
    };
    for (const auto& c : cases) {
        for (const char* command : {c.command, "check"}) {
            TarnregResult result = Tarnreg({command, WriteFile("s.rgs", c.script)});
            EXPECT_EQ(result.status, 1) << c.what << " (" << command << ")\n" << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << "\n" << result.err;
            EXPECT_EQ(ExportAll(), m_before) << c.what << " (" << command << ")";
        }
    }
}

TEST_F(DryRunTest, CheckRegistersAndUnregistersOnlyInMemory)
{
    std::string script = WriteFile("s.rgs", "HKCR { Fresh = s 'x' { val n = d 1 } NoRemove Pre { val w = s 'y' } }");
    TarnregResult result = Tarnreg({"check", script});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ExportAll(), m_before);
    ASSERT_EQ(Tarnreg({"register", script}).status, 0);
    EXPECT_NE(ExportAll().find("[HKEY_CLASSES_ROOT\\Fresh]\n@=\"x\"\n\"n\"=dword:00000001"), std::string::npos);
    ASSERT_EQ(Tarnreg({"unregister", script}).status, 0);
    EXPECT_EQ(ExportAll(), m_before);
}

namespace {

class NoStoreTest : public TarnregTest {};

}  // namespace

TEST_F(NoStoreTest, CheckCreatesNoStore)
{
    m_store = m_folder + "/not/yet/registry.db";
    std::string script = WriteFile("s.rgs", "HKCR { A = s 'x' }");
    EXPECT_EQ(Tarnreg({"check", script}).status, 0);
    EXPECT_EQ(Tarnreg({"check", WriteFile("bad.rgs", "HKCR { A = q 'x' }")}).status, 1);
    EXPECT_NE(access((m_folder + "/not").c_str(), F_OK), 0) << "check made the store's folder";
    EXPECT_EQ(Tarnreg({"register", script}).status, 0);
    EXPECT_EQ(access(m_store.c_str(), F_OK), 0);
}
