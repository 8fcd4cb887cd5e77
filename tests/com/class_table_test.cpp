/*
 * Exercises COM apartment initialisation and the table of class objects behind registration and
 * lookup. A fixture test enters an apartment, registers a reference-counted object under a class
 * id, looks it up by class and context, and revokes it with the cookie that registration gave. The
 * object's reference count shows who holds it: 1 is the test's own share, and a live registration
 * adds one more. Failed calls are checked for what they leave behind as well as for their result,
 * so cookies and found pointers are inspected too.
 */
#include <gtest/gtest.h>

#include "platform/posix/base/faults.h"
#include "platform/system.h"
#include "tests/support/counted_object.h"

namespace {

// The two ids differ in their last byte alone, so a lookup that compared less than the whole id
// would find the wrong class.
const CLSID kClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const CLSID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};

// Each test runs in a fresh single-threaded apartment of the test thread.
class ClassTable : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
    CountedObject object;
};

}  // namespace

TEST(Apartment, InitialisationsAreCountedAndTheModelIsKept)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE is still a success and needs its own CoUninitialize. The refused call after it adds
    // nothing to the count, so the two calls below bring it from 2 to 0.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    // Succeeds only because the count is back at zero, where the thread may choose a new model.
    // Now the single-threaded request is the one refused.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();  // one too many does no harm
}

TEST_F(ClassTable, RegistrationHoldsAReferenceUntilRevoked)
{
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // One reference is the test's own, the other belongs to the table.
    EXPECT_EQ(object.references, 2u);

    IUnknown* found = nullptr;
    ASSERT_EQ(CoGetClassObject(kClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown, (void**)&found), S_OK);
    EXPECT_EQ(found, &object);
    // The lookup added a reference for its caller, which has to be given back or the later count
    // of 1 would not be met.
    found->Release();
    // Here the class is found but lacks the interface; the next lookup fails earlier because the
    // class itself is unknown. `found` still held the released pointer, so the null check shows
    // that a failed lookup clears it.
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IClassFactory, (void**)&found), E_NOINTERFACE);
    EXPECT_EQ(CoGetClassObject(kOther, CLSCTX_ALL, nullptr, IID_IUnknown, (void**)&found), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(found, nullptr);

    DWORD second = 0;
    EXPECT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &second), CO_E_OBJISREG);
    EXPECT_EQ(second, 0u);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(object.references, 1u);
    // A cookie works once: the first revocation used it up.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IUnknown, (void**)&found), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTable, ContextsFollowTheRegistrationFlags)
{
    // The last two fields are the results of looking the class up for that one context alone. Rows
    // whose registration fails carry 0 there, which is not read.
    struct Case {
        DWORD context, flags;
        HRESULT registered;
        HRESULT asInproc, asLocal;
    } cases[] = {
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, S_OK, S_OK, S_OK},
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, S_OK, REGDB_E_CLASSNOTREG, S_OK},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, S_OK, S_OK, REGDB_E_CLASSNOTREG},
        {CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, S_OK, REGDB_E_CLASSNOTREG, S_OK},
        {CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, E_INVALIDARG, 0, 0},
        {CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE, E_INVALIDARG, 0, 0},
        {0, REGCLS_MULTIPLEUSE, E_INVALIDARG, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.context << "/" << c.flags);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(kClass, &object, c.context, c.flags, &cookie), c.registered);
        if (FAILED(c.registered)) continue;
        IUnknown* found = nullptr;
        EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, (void**)&found), c.asInproc);
        if (found) found->Release();
        // Cleared so that the release below can only concern what the second lookup returned.
        found = nullptr;
        EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown, (void**)&found), c.asLocal);
        if (found) found->Release();
        // Each row registers the same class, so a registration left over here would make the next
        // one fail with CO_E_OBJISREG.
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }
    EXPECT_EQ(object.references, 1u);
}

TEST_F(ClassTable, SingleUseClassObjectIsHandedOutOnce)
{
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
    IUnknown* found = nullptr;
    ASSERT_EQ(CoGetClassObject(kClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown, (void**)&found), S_OK);
    found->Release();
    // The registration is used up but still present, hence this result and not
    // REGDB_E_CLASSNOTREG. Releasing the pointer does not make it available again, and the cookie
    // can still be revoked.
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IUnknown, (void**)&found),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassTable, BadArgumentsAndPlannedFailuresRegisterNothing)
{
    tarn::faults::Scope scope;
    // Starts at a value other than 0 so that the check below proves the failing call reset it.
    DWORD cookie = 7;
    EXPECT_EQ(CoRegisterClassObject(kClass, nullptr, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, nullptr), E_INVALIDARG);
    // Makes the next registration fail although its arguments are good. The count of 1 afterwards
    // shows that no reference was kept by this or the earlier failures.
    tarn::faults::FailNext(tarn::faults::Point::CoRegisterClassObject, (uint32_t)E_OUTOFMEMORY);
    EXPECT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), E_OUTOFMEMORY);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(object.references, 1u);
    IUnknown* found = nullptr;
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IUnknown, (void**)&found), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IUnknown, nullptr), E_INVALIDARG);
}

// Uses no fixture, so the thread has no apartment here. That holds only while the other tests on
// this thread balance their initialisations.
TEST(ClassTableUninitialised, NeedsCom)
{
    CountedObject object;
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
    IUnknown* found = nullptr;
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IUnknown, (void**)&found), CO_E_NOTINITIALIZED);
}

TEST_F(ClassTable, EndingTheApartmentRevokesItsClassObjects)
{
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClass, &object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    // Takes the count from 1 to 0, which must release the table's reference without any
    // revocation.
    CoUninitialize();
    EXPECT_EQ(object.references, 1u);
    // Entered again so that TearDown has something to undo, and so that E_INVALIDARG below speaks
    // of the forgotten cookie and not of a thread without COM.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}
