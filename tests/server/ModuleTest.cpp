#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/Identifiers.h"
#include "platform/posix/base/faults.h"
#include "server/ClassTable.h"
#include "server/ModuleRecords.h"
#include "tests/server/ModuleScope.h"

namespace {

std::vector<std::string> g_calls;

// The data pointer must be a zero-terminated string, whose text becomes the log entry.
void Record(void* data) { g_calls.push_back(static_cast<const char*>(data)); }

class ModuleTest : public testing::Test {
protected:
    // The log is global and outlives a test, so entries of an earlier one would spoil the
    // comparisons.
    void SetUp() override { g_calls.clear(); }
    tarn::faults::Scope m_faults;
};

}  // namespace

TEST_F(ModuleTest, TermCallbacksRunNewestFirstOnceEach)
{
    // Arrays rather than literals, since the callback data is a void pointer to non-const.
    static char a[] = "A", b[] = "B";
    {
        ModuleScope module;
        ASSERT_EQ(AddTermCallback(&Record, a), S_OK);
        ASSERT_EQ(AddTermCallback(&Record, b), S_OK);
        module->TermModule();
        EXPECT_EQ(g_calls, (std::vector<std::string>{"B", "A"}));
        EXPECT_FALSE(module->HasModuleLock());
        // Tear-down again, and the module's destruction, find nothing more to do.
        module->TermModule();
        EXPECT_EQ(g_calls.size(), 2u);
    }
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(ModuleTest, DestructionRunsTheCallbacksThatTermModuleDidNot)
{
    static char a[] = "A";
    {
        ModuleScope module;
        ASSERT_EQ(AddTermCallback(&Record, a), S_OK);
    }
    // Checked after the block because the callback runs in the module's destructor, at the closing
    // brace.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A"}));
}

TEST_F(ModuleTest, AddTermCallbackRefusesWithoutModuleOrMemoryOrLock)
{
    static char a[] = "A";
    {
        ModuleScope module;
        tarn::faults::FailNext(tarn::faults::Point::CoTaskMemAlloc, 0);
        EXPECT_EQ(AddTermCallback(&Record, a), E_OUTOFMEMORY);

        // Without a current module the call is refused as a bad argument. The pointer is put back
        // before the scope ends, so that the module is destroyed while it is the current one.
        CModule* saved = g_pModule;
        g_pModule = nullptr;
        EXPECT_EQ(AddTermCallback(&Record, a), E_INVALIDARG);
        g_pModule = saved;
    }
    {
        // Start-up goes on without the module lock; nothing can be linked under it then.
        tarn::faults::FailNext(tarn::faults::Point::InitializeCriticalSectionEx, ERROR_NOT_ENOUGH_MEMORY);
        // The failure has to be armed before this line, as the lock is initialized while the
        // module is constructed.
        ModuleScope module;
        EXPECT_FALSE(module->HasModuleLock());
        EXPECT_EQ(AddTermCallback(&Record, a), E_UNEXPECTED);
        module->TermModule();
    }
    EXPECT_TRUE(g_calls.empty());
}

namespace {

// Stands in for an entry's class object creator: it logs the call and fails with a code the test
// can recognize in the result of PublishClassObjects.
HRESULT FailingClassObject(CreatorFunc, REFIID, void** object)
{
    *object = nullptr;
    g_calls.push_back("create failing");
    return E_OUTOFMEMORY;
}

// Its log entry would reveal that publishing went on past the failed entry; its different code
// would show up as well.
HRESULT UnreachedClassObject(CreatorFunc, REFIID, void** object)
{
    *object = nullptr;
    g_calls.push_back("create unreached");
    return E_FAIL;
}

void HookOne(bool starting) { g_calls.push_back(starting ? "one starts" : "one ends"); }
void HookTwo(bool starting) { g_calls.push_back(starting ? "two starts" : "two ends"); }

}  // namespace

TEST_F(ModuleTest, TheClassTableWalkStopsAtTheFirstFailureAndCallsHooksInOrder)
{
    ModuleScope module;
    // The empty last entry ends the table. InitModule calls both hooks with true and TermModule
    // both with false, each time in table order, although publishing stopped at the first entry.
    ClassTableEntry table[] = {
        {&CLSID_Launch, nullptr, &FailingClassObject, nullptr, nullptr, 0, nullptr, nullptr, &HookOne},
        {&IID_ILaunch, nullptr, &UnreachedClassObject, nullptr, nullptr, 0, nullptr, nullptr, &HookTwo},
        {},
    };
    EXPECT_EQ(module->InitModule(table, nullptr, &LIBID_TARNLAUNCHERLib), S_OK);
    EXPECT_TRUE(IsEqualGUID(module->m_libid, LIBID_TARNLAUNCHERLib));
    EXPECT_EQ(module->PublishClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), E_OUTOFMEMORY);
    // Withdrawing succeeds even though nothing was published.
    EXPECT_EQ(module->WithdrawClassObjects(), S_OK);
    module->TermModule();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"one starts", "two starts", "create failing", "one ends",
                                                 "two ends"}));
}

TEST_F(ModuleTest, AnEmptyTablePublishesNothingAndStillRunsTheCallbacks)
{
    ModuleScope module;
    static char a[] = "A";
    // The end entry alone, so the walks have nothing to visit.
    ClassTableEntry table[] = {{}};
    module->InitModule(table, nullptr, nullptr);
    ASSERT_EQ(AddTermCallback(&Record, a), S_OK);
    EXPECT_EQ(module->PublishClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    EXPECT_EQ(module->WithdrawClassObjects(), S_OK);
    module->TermModule();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A"}));
}

TEST_F(ModuleTest, TheLaunchEntryIsPublishedWithACookieAndWithdrawnWithIt)
{
    ModuleScope module;
    CoInitialize(nullptr);
    // An earlier run may have left its cookie in this global table, which would make the check for
    // a nonzero cookie meaningless.
    ClassTable[0].registerCookie = 0;
    module->InitModule(ClassTable, nullptr, &LIBID_TARNLAUNCHERLib);
    ASSERT_EQ(module->PublishClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    const DWORD cookie = ClassTable[0].registerCookie;
    EXPECT_NE(cookie, 0u);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->Release();

    EXPECT_EQ(module->WithdrawClassObjects(), S_OK);
    // Withdrawing leaves the cookie's value in the table. Revoking it a second time must fail,
    // which proves that the first revocation really took place.
    EXPECT_EQ(ClassTable[0].registerCookie, cookie);
    EXPECT_NE(CoRevokeClassObject(cookie), S_OK);
    EXPECT_TRUE(FAILED(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                        reinterpret_cast<void**>(&factory))));
    module->TermModule();
    CoUninitialize();
}

namespace {

std::string g_debugText;
void CaptureDebugText(const char* text) { g_debugText += text; }

}  // namespace

TEST_F(ModuleTest, ALostRecordLockIsToldOnlyToAnAttachedDebugger)
{
    struct Case {
        tarn::DebuggerPresence presence;
        const char* text;
    } cases[] = {
        {tarn::DebuggerPresence::Attached, "ERROR : Unable to initialize critical section in CAtlBaseModule\n"},
        {tarn::DebuggerPresence::Absent, ""},
    };
    // The sink and the debugger presence are process-wide, so both are set back at the end for the
    // tests that follow.
    tarn::DebugOutputSink previous = tarn::SetDebugOutputSink(&CaptureDebugText);
    for (const Case& c : cases) {
        g_debugText.clear();
        tarn::SetDebuggerPresence(c.presence);
        // Armed anew in each round, because each round constructs its own record. The lock is lost
        // in both cases; the debugger's presence decides just whether text is written.
        tarn::faults::FailNext(tarn::faults::Point::InitializeCriticalSectionEx, ERROR_NOT_ENOUGH_MEMORY);
        CBaseModuleRecord record;
        EXPECT_FALSE(record.m_lockReady);
        EXPECT_EQ(g_debugText, c.text);
    }
    tarn::SetDebuggerPresence(tarn::DebuggerPresence::Real);
    tarn::SetDebugOutputSink(previous);
}

// Relies on the other tests having put g_pModule back, as ModuleScope does in its destructor, and
// on their locks having gone to modules of their own.
TEST(ProcessModule, IsBuiltBeforeMainWithItsLockAndRecords)
{
    ASSERT_NE(g_pModule, nullptr);
    EXPECT_NE(dynamic_cast<CExeModule*>(g_pModule), nullptr);
    EXPECT_TRUE(g_pModule->HasModuleLock());
    EXPECT_EQ(g_pModule->m_lockCount, 0);
    // The type library is loaded from the executable's own image.
    EXPECT_EQ(TypeLibraryInstance(), ModuleInstance());
}
