/*
 * Checks what remains after a launch object, its class object or its type library cannot be had.
 * Planned faults stand in for the lack of memory or a lock, and unregistering the library makes
 * type loading fail. The two kinds of failure differ: a failed instance creation is remembered by
 * the class object, while a failed library load is tried again.
 */
#include <gtest/gtest.h>

#include "errors/ThreadErrorObject.h"
#include "tests/launch/LaunchFixture.h"

// Calls Create directly, without the LaunchTest fixture, whose SetUp would already have made a
// class object.
TEST(LaunchClassObject, CreationFailsCleanlyWithoutMemoryOrLock)
{
    // The lock's Win32 error arrives wrapped, 8 as 0x80070008, which differs from E_OUTOFMEMORY,
    // 0x8007000E.
    struct Case {
        tarn::faults::Point service;
        uint32_t code;
        HRESULT result;
    } cases[] = {
        {tarn::faults::Point::CoTaskMemAlloc, 0, E_OUTOFMEMORY},
        {tarn::faults::Point::InitializeCriticalSectionEx, ERROR_NOT_ENOUGH_MEMORY, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
    };
    for (const Case& c : cases) {
        tarn::faults::Scope faults;
        tarn::faults::FailNext(c.service, c.code);
        // Starts non-null, so the null check below proves that Create cleared it.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CLaunchClassObject::Create(nullptr, IID_IClassFactory, &object), c.result) << tarn::faults::Name(c.service);
        EXPECT_EQ(object, nullptr) << tarn::faults::Name(c.service);
    }
    EXPECT_EQ(CLaunchClassObject::Create(nullptr, IID_IClassFactory, nullptr), E_POINTER);
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CLaunchClassObject::Create(nullptr, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(LaunchTest, AFailedCreationIsNeverRetried)
{
    tarn::faults::FailNext(tarn::faults::Point::CoTaskMemAlloc, 0);
    void* object = nullptr;
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_ILaunch, &object), E_OUTOFMEMORY);
    // With the fault gone, the failures below can come only from the remembered result.
    tarn::faults::Reset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_ILaunch, &object), E_OUTOFMEMORY);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(m_module->m_lockCount, 0);
}

TEST_F(LaunchTest, WithoutTheRegisteredLibraryDispatchFailsButTheErrorStillReads)
{
    ASSERT_EQ(UnRegisterTypeLib(LIBID_TARNLAUNCHERLib, 1, 0, 0, SYS_WIN32), S_OK);
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    tarn::ComRef<ITypeInfo> typeInfo;
    const HRESULT loading = launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Receive());
    EXPECT_TRUE(FAILED(loading));
    EXPECT_EQ(typeInfo.Get(), nullptr);
    LPOLESTR name = const_cast<LPOLESTR>(u"Launcher");
    DISPID id = 0;
    // Name lookup needs the type information, so it passes on the same loading error.
    EXPECT_EQ(launch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), loading);

    // The description and help context need no type information.
    IUnknown* read = nullptr;
    EXPECT_EQ((uint32_t)launch->get_Launcher(&read), 0x800A0001u);
    ThreadErrorObject error = TakeThreadErrorObject();
    EXPECT_EQ(error.description, u"Failed to load Orvane");
    // With the library registered, the same failure carries the source ILaunch and IID_ILaunch.
    EXPECT_EQ(error.source, u"");
    EXPECT_TRUE(IsEqualGUID(error.guid, GUID_NULL));

    // A later call loads the library once it is registered again.
    ASSERT_EQ(RegisterLaunchTypeLibrary(), S_OK);
    EXPECT_EQ(launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Receive()), S_OK);
}
