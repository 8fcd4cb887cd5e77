/*
 * Pins down the life of the launch object behind its class factory. The factory makes one
 * instance, keeps it and answers later CreateInstance calls from it, so a stored launcher survives
 * between clients and goes when the factory is released. Client references to the instance decide
 * the module's lock count, while the factory's own references leave it alone. The tests read these
 * rules from two counters: the references held on a CountedObject and m_lockCount.
 */
#include <gtest/gtest.h>

#include "errors/ThreadErrorObject.h"
#include "launch/Launch.h"
#include "server/ComObjectCached.h"
#include "tests/launch/LaunchFixture.h"

TEST_F(LaunchTest, EveryClientGetsTheSameObject)
{
    tarn::ComRef<ILaunch> first = CreateLaunch(), second = CreateLaunch();
    // COM defines identity by the IUnknown pointer, so both are asked for it rather than comparing
    // the ILaunch pointers.
    tarn::ComRef<IUnknown> firstIdentity, secondIdentity;
    ASSERT_EQ(first->QueryInterface(IID_IUnknown, firstIdentity.ReceiveVoid()), S_OK);
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, secondIdentity.ReceiveVoid()), S_OK);
    EXPECT_EQ(firstIdentity.Get(), secondIdentity.Get());
}

TEST_F(LaunchTest, ReadingWhileEmptyFailsWithTheOrvaneErrorObject)
{
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    // A marker value: a failed read must leave the caller's variable as it was, unlike
    // CreateInstance, which sets it to null.
    IUnknown* untouched = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ((uint32_t)launch->get_Launcher(&untouched), 0x800A0001u);
    EXPECT_EQ(untouched, reinterpret_cast<IUnknown*>(0x1));
    ThreadErrorObject error = TakeThreadErrorObject();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Failed to load Orvane");
    EXPECT_EQ(error.source, u"ILaunch");
    EXPECT_TRUE(IsEqualGUID(error.guid, IID_ILaunch));
    EXPECT_EQ(error.helpFile, u"");
    EXPECT_EQ(error.helpContext, 0u);
    // The property is still empty here, so the null check comes before the check for a stored
    // object.
    EXPECT_EQ(launch->get_Launcher(nullptr), E_POINTER);
}

TEST_F(LaunchTest, StoredObjectsAreHeldOnceAndHandedOutWithAReference)
{
    CountedObject x, y;
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    ASSERT_EQ(launch->put_Launcher(&x), S_OK);
    // Storing the same object again must let the earlier reference go as it takes the new one;
    // otherwise the count would be 2.
    ASSERT_EQ(launch->put_Launcher(&x), S_OK);
    EXPECT_EQ(x.Held(), 1u);

    IUnknown* read = nullptr;
    ASSERT_EQ(launch->get_Launcher(&read), S_OK);
    EXPECT_EQ(read, &x);
    // One reference belongs to the store and one to the caller, who must release it.
    EXPECT_EQ(x.Held(), 2u);
    read->Release();

    ASSERT_EQ(launch->put_Launcher(&y), S_OK);
    EXPECT_EQ(x.Held(), 0u);
    EXPECT_EQ(y.Held(), 1u);

    // Storing null is allowed and empties the property, so the next read fails as it did before
    // the first store.
    ASSERT_EQ(launch->put_Launcher(nullptr), S_OK);
    EXPECT_EQ(y.Held(), 0u);
    EXPECT_EQ((uint32_t)launch->get_Launcher(&read), 0x800A0001u);
}

TEST_F(LaunchTest, TheStoredObjectOutlivesItsClientsAndGoesWithTheClassObject)
{
    CountedObject x;
    // The temporary reference ends with this statement, leaving the class object as the instance's
    // keeper.
    CreateLaunch()->put_Launcher(&x);
    // Every client has let go; a later client still reads the same object.
    EXPECT_EQ(m_module->m_lockCount, 0);
    EXPECT_EQ(x.Held(), 1u);
    IUnknown* read = nullptr;
    ASSERT_EQ(CreateLaunch()->get_Launcher(&read), S_OK);
    EXPECT_EQ(read, &x);
    read->Release();
    // Releases the class object, then its cached instance, then x. TearDown resets the same
    // reference again, which by then is empty.
    m_factory.Reset();
    EXPECT_EQ(x.Held(), 0u);
}

TEST_F(LaunchTest, OnlyTheFirstClientReferenceTakesAModuleLock)
{
    EXPECT_EQ(m_module->m_lockCount, 0);
    tarn::ComRef<ILaunch> first = CreateLaunch();
    EXPECT_EQ(m_module->m_lockCount, 1);
    tarn::ComRef<ILaunch> second = CreateLaunch();
    // A different interface of the same instance shares its count: after first and second are
    // reset, third alone keeps the lock at 1.
    tarn::ComRef<ISupportErrorInfo> third;
    ASSERT_EQ(first->QueryInterface(IID_ISupportErrorInfo, third.ReceiveVoid()), S_OK);
    EXPECT_EQ(m_module->m_lockCount, 1);
    first.Reset();
    second.Reset();
    EXPECT_EQ(m_module->m_lockCount, 1);
    third.Reset();
    EXPECT_EQ(m_module->m_lockCount, 0);
    // The class object's own references never count.
    m_factory->AddRef();
    m_factory->Release();
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_module->m_lockCount, 1);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    // One unlock more than there were locks: 0 + 1 - 1 - 1 gives -1, so LockServer neither clamps
    // the count nor reports the imbalance.
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_module->m_lockCount, -1);
}

TEST_F(LaunchTest, AggregationAndMissingOutputsAreRefused)
{
    // Stands in as the outer object; its count must stay 0, as a refused aggregation may keep no
    // reference to it.
    CountedObject outer;
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(m_factory->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(outer.Held(), 0u);
    EXPECT_EQ(m_module->m_lockCount, 0);
    // Nothing was created: a first creation now still succeeds.
    EXPECT_NE(CreateLaunch().Get(), nullptr);
}

TEST_F(LaunchTest, QueryInterfaceFollowsTheInterfaceTable)
{
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    struct Case {
        const IID* iid;
        HRESULT result;
        // Whether the interface shares the ILaunch pointer. IUnknown and IDispatch are bases of
        // ILaunch and do; ISupportErrorInfo has an address of its own.
        bool launchPointer;
    } cases[] = {
        {&IID_IUnknown, S_OK, true},           {&IID_ILaunch, S_OK, true},
        {&IID_IDispatch, S_OK, true},          {&IID_ISupportErrorInfo, S_OK, false},
        {&IID_IClassFactory, E_NOINTERFACE, false},
    };
    for (const Case& c : cases) {
        tarn::ComRef<IUnknown> face;
        EXPECT_EQ(launch->QueryInterface(*c.iid, face.ReceiveVoid()), c.result);
        if (FAILED(c.result)) {
            EXPECT_EQ(face.Get(), nullptr);
            continue;
        }
        EXPECT_EQ(face.Get() == static_cast<IUnknown*>(launch.Get()), c.launchPointer);
        // Whichever interface a client starts from, asking for IUnknown must lead back to the same
        // pointer.
        tarn::ComRef<IUnknown> identity;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(launch.Get()));
    }
    EXPECT_EQ(launch->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // An interface the instance lacks leaves it cached for the next client.
    tarn::ComRef<IUnknown> none;
    // The instance already exists, so this failure comes from its QueryInterface and is not
    // remembered as a failed creation would be.
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IClassFactory, none.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_EQ(none.Get(), nullptr);
    EXPECT_EQ(CreateLaunch().Get(), launch.Get());
}

TEST_F(LaunchTest, OnlyILaunchSupportsErrorInfo)
{
    tarn::ComRef<ISupportErrorInfo> support;
    ASSERT_EQ(CreateLaunch()->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ILaunch), S_OK);
    // The match is on the exact interface id: IDispatch is refused although ILaunch derives from
    // it.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

TEST_F(LaunchTest, TheClassObjectAnswersOnlyForItsOwnInterfaces)
{
    tarn::ComRef<IUnknown> asUnknown, asFactory, other;
    ASSERT_EQ(m_factory->QueryInterface(IID_IUnknown, asUnknown.ReceiveVoid()), S_OK);
    ASSERT_EQ(m_factory->QueryInterface(IID_IClassFactory, asFactory.ReceiveVoid()), S_OK);
    EXPECT_EQ(asUnknown.Get(), asFactory.Get());
    // IDispatch belongs to the instance; the class object does not pass the request on to it.
    EXPECT_EQ(m_factory->QueryInterface(IID_IDispatch, other.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_EQ(other.Get(), nullptr);
}
