// register, unregister and check try a script on a copy of the store first: a script that
// would fail half-way writes nothing.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TarnregProcess.h"
#include "platform/system.h"

namespace {

// The tool's file store starts with three HKCR keys, each holding v = "keep", and Locked also
// refuses writes. m_before is the export of that state, so a test proves that nothing was written
// by comparing a later export with it.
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
            // The length 5 counts the four letters of "keep" and the terminating zero.
            ASSERT_EQ(RegSetValueExA(h, "v", 0, REG_SZ, (const BYTE*)"keep", 5), ERROR_SUCCESS);
            RegCloseKey(h);
        }
        // The lock comes after the loop because a read-only key would refuse the value written
        // there.
        ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "Locked", true), ERROR_SUCCESS);
        // From here on this process works on a store in memory, and the file at m_store is left to
        // the runs of the tool.
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        m_before = ExportAll();
    }
    std::string m_before;
};

}  // namespace

TEST_F(DryRunTest, AScriptThatWouldFailHalfWayWritesNothing)
{
    // In each script a step that would succeed stands before the one that fails, so a run without
    // a rehearsal would leave a trace. The messages give line and column counted from 1: in the
    // first script column 47 is the q, reached after Pre's default value and v would have been
    // overwritten. In the last, column 44 is the value name v inside Locked, after Gone has been
    // dealt with.
    struct {
        const char* what;
        const char* command;
        std::string script;
        const char* message;
    } cases[] = {
        {"a bad type after a key that existed", "register", "HKCR { Pre = s 'n' { val v = s 'new'  val w = q 'bad' } }",
         ":1:47: unknown value type 'q'"},
        {"a key name over the store's limit", "register", "HKCR { New { " + std::string(256, 'k') + " } }",
         ":1:14: cannot create the key"},
        {"a second root block meets a key that refuses writes", "register",
         "HKCR { New = s 'a' }\nHKCR { Locked { val x = s 'y' } }", ":2:"},
        {"an unregistration meets a key that refuses deletes", "unregister",
         "HKCR { Gone { val v = s 'x' } Locked { val v = s 'y' } }", ":1:44: cannot"},
    };
    for (const auto& c : cases) {
        // Each script runs under its own command and under check, and both have to report the same
        // position.
        for (const char* command : {c.command, "check"}) {
            TarnregResult result = Tarnreg({command, WriteFile("s.rgs", c.script)});
            EXPECT_EQ(result.status, 1) << c.what << " (" << command << ")\n" << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << "\n" << result.err;
            // The comparison stands inside both loops so that a change is blamed on the run that
            // made it; the cases share one store.
            EXPECT_EQ(ExportAll(), m_before) << c.what << " (" << command << ")";
        }
    }
}

TEST_F(DryRunTest, EachCommandRefusesOnlyWhatItsOwnDirectionRefuses)
{
    // What only the other direction, or a reading of text that no run reads, would meet is a
    // warning that names it; --strict makes it a failure; check reports each direction.
    struct {
        const char* what;
        const char* script;
        const char* command;
        // Status 0 goes with a warning about the other direction, while check gives 1 for the same
        // script because it fails on either direction.
        int status;
        // This is a part of the error output, looked for even when the status is 0. The positions
        // point at the item at fault: 1:8 is the name Locked, 1:27 the three digits 123, which
        // make no whole bytes, and 1:25 the number 99999999999, which is above the 32-bit maximum
        // 4294967295.
        const char* message;
    } cases[] = {
        {"a key whose removal is refused", "HKCR { Locked }", "register", 0,
         "warning: the unregistration of this script would fail at 1:8: "},
        {"the same, checked", "HKCR { Locked }", "check", 1, ":1:8: cannot delete the key 'Locked' (0x80070005"},
        {"data that only a registration parses", "HKCR { Absent { val V = b 123 } }", "unregister", 0,
         "warning: the registration of this script would fail at 1:27: a binary value needs an even number"},
        {"the same, checked", "HKCR { Absent { val V = b 123 } }", "check", 1,
         ":1:27: a binary value needs an even number of hex digits (0x80004005: unspecified failure); the registration "
         "fails here"},
        {"a number out of range in a value the unregistration deletes", "HKCR { Gone { val v = d 99999999999 } }",
         "unregister", 0, "the registration of this script would fail at 1:25: "},
    };
    // The cases run in order on one store and their changes stay. The last one really deletes
    // Gone, which the checks after the loop rely on.
    for (const auto& c : cases) {
        std::string script = WriteFile("s.rgs", c.script);
        TarnregResult result = Tarnreg({c.command, script});
        EXPECT_EQ(result.status, c.status) << c.what << " (" << c.command << ")\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << " (" << c.command << ")\n" << result.err;
        if (c.status == 0) {
            // The strict run follows the plain one on the same store. In the last case Gone has
            // already been deleted by then, yet the run still fails, because the number is out of
            // range whatever the store holds.
            EXPECT_EQ(Tarnreg({"--strict", c.command, script}).status, 1) << c.what;
            ASSERT_EQ(Tarnreg({"--registry", ":memory:", c.command, script}).status, 0) << c.what;
        }
    }
    // The removal that the server's own unregistration makes happens.
    std::string exported = ExportAll();
    EXPECT_EQ(exported.find("[HKEY_CLASSES_ROOT\\Gone]"), std::string::npos) << exported;
    // Locked was registered with success in the first case, and its refused removal was only
    // warned about, so it must still be there.
    EXPECT_NE(exported.find("[HKEY_CLASSES_ROOT\\Locked]"), std::string::npos) << exported;
}

TEST_F(DryRunTest, CheckRegistersAndUnregistersOnlyInMemory)
{
    // Fresh is new, so unregistering takes it away whole. Pre was there before and is marked
    // NoRemove, so it only gains w and loses it again, and its own v = "keep" has to survive.
    std::string script = WriteFile("s.rgs", "HKCR { Fresh = s 'x' { val n = d 1 } NoRemove Pre { val w = s 'y' } }");
    TarnregResult result = Tarnreg({"check", script});
    EXPECT_EQ(result.status, 0) << result.err;
    // Joining both streams lets one comparison show that a successful check prints nothing at all.
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(ExportAll(), m_before);
    // The same script now runs for real. The export in between shows that registering does change
    // the store, so the equality at the end comes from the unregistration and not from two runs
    // that did nothing.
    ASSERT_EQ(Tarnreg({"register", script}).status, 0);
    EXPECT_NE(ExportAll().find("[HKEY_CLASSES_ROOT\\Fresh]\n@=\"x\"\n\"n\"=dword:00000001"), std::string::npos);
    ASSERT_EQ(Tarnreg({"unregister", script}).status, 0);
    EXPECT_EQ(ExportAll(), m_before);
}

namespace {

class NoStoreTest : public TarnregTest {};

}  // namespace

TEST_F(NoStoreTest, CommandsThatOnlyReadNeedAStoreAndMakeNone)
{
    // Neither folder on this path exists. The tool is pointed at whatever m_store holds at the
    // time of the call, so the assignment affects the runs below.
    m_store = m_folder + "/not/yet/registry.db";
    for (std::vector<std::string> args : {std::vector<std::string>{"query", "HKCR"}, {"export"}, {"verify"},
                                          {"query", "--raw", "HKCR\\A", "v"}}) {
        TarnregResult result = Tarnreg(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_NE(result.err.find("there is no store at " + m_store), std::string::npos) << args[0] << "\n" << result.err;
    }
    // An explicit --registry takes the place of m_store, and the message has to say that the path
    // came from that option.
    TarnregResult given = Tarnreg({"--registry", m_folder + "/other.db", "verify"});
    EXPECT_NE(given.err.find("other.db (given by --registry)"), std::string::npos) << given.err;
    // access returns 0 for a path that exists, so any other result means it is absent. Testing the
    // outermost folder also catches a run that made the folders but no database.
    EXPECT_NE(access((m_folder + "/not").c_str(), F_OK), 0) << "a command that only reads made the store's folder";
    EXPECT_NE(access((m_folder + "/other.db").c_str(), F_OK), 0) << "verify made the store";
}

TEST_F(NoStoreTest, CheckCreatesNoStore)
{
    m_store = m_folder + "/not/yet/registry.db";
    std::string script = WriteFile("s.rgs", "HKCR { A = s 'x' }");
    EXPECT_EQ(Tarnreg({"check", script}).status, 0);
    // A failing check runs before the look at the disk, so both outcomes of check are covered by
    // it.
    EXPECT_EQ(Tarnreg({"check", WriteFile("bad.rgs", "HKCR { A = q 'x' }")}).status, 1);
    EXPECT_NE(access((m_folder + "/not").c_str(), F_OK), 0) << "check made the store's folder";
    // Registering to the same path makes both folders and the store, which shows that the path was
    // usable and that check left it alone by choice.
    EXPECT_EQ(Tarnreg({"register", script}).status, 0);
    EXPECT_EQ(access(m_store.c_str(), F_OK), 0);
}

namespace {

class WaitTest : public TarnregTest {};

}  // namespace

TEST_F(WaitTest, AWriterThatWaitsForAnotherSaysSoAtOnce)
{
    ASSERT_EQ(tarn::registry::UseStore(m_store.c_str()), ERROR_SUCCESS);
    // From here until TarnRegEndRun this process holds the store for writing, which is what makes
    // the tool wait.
    ASSERT_EQ(TarnRegBeginRun(), ERROR_SUCCESS);
    TarnregResult result;
    // Tarnreg returns only when the tool has ended, and the tool cannot end before this thread
    // releases the store, so the call needs a thread of its own. That thread writes result, which
    // must not be read before the join.
    std::thread writer([&] { result = Tarnreg({"set", "HKCU\\Waited"}); });
    // The tool waits up to 20 s; a second is plenty for it to begin waiting.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // This is an EXPECT because an ASSERT would return before the join, and destroying a
    // std::thread that is still joinable ends the whole test program.
    EXPECT_EQ(TarnRegEndRun(), ERROR_SUCCESS);
    writer.join();
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    EXPECT_EQ(result.status, 0) << result.err;
    // The notice has to be in the error output even though the run succeeded in the end.
    EXPECT_NE(result.err.find("tarnreg: waiting for another program that is writing to the store " + m_store), std::string::npos)
        << result.err;
}
