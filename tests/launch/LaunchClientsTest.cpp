/*
 * Drives one server run from client threads that know it by class id and reach its property by
 * name. Both clients act on the same x, so their order matters: the failing read needs an empty
 * property and has to come before the put. The test then follows the reference count of x from the
 * put to the end of the run.
 */
#include <gtest/gtest.h>

#include "platform/owners.h"
#include "tests/launch/LaunchFixture.h"
#include "tests/server/ServerRun.h"

namespace {

// The check is not fatal, so a failed connection comes back as an empty reference; callers assert
// on it before calling through it.
tarn::ComRef<IDispatch> ConnectByName()
{
    tarn::ComRef<IDispatch> launch;
    EXPECT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, launch.ReceiveVoid()), S_OK);
    return launch;
}

DISPID LauncherId(IDispatch* launch)
{
    LPOLESTR name = const_cast<LPOLESTR>(u"Launcher");
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(launch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
}

}  // namespace

// Late-bound clients on threads of their own reach the served object through the server's
// message loop: one stores an object, a later one reads it back, and an early one reads the
// failure's description from the exception record.
TEST(LaunchClients, MeetThroughLauncherByName)
{
    ASSERT_EQ(RegisterLaunchTypeLibrary(), S_OK);
    ServerRun run("tarnlauncher", 200, 0);
    // CoCreateInstance can reach a local server once its class is published, so no client may
    // start before this.
    ASSERT_TRUE(run.WaitPublished());
    CountedObject x;

    AsClient([&] {
        tarn::ComRef<IDispatch> launch = ConnectByName();
        ASSERT_TRUE(launch);
        const DISPID id = LauncherId(launch.Get());
        EXPECT_EQ(id, 1);

        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception = {};
        EXPECT_EQ(launch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &exception,
                                 nullptr),
                  DISP_E_EXCEPTION);
        EXPECT_EQ((uint32_t)exception.scode, 0x800A0001u);
        // The caller of Invoke owns the strings in EXCEPINFO. These owners take them over and free
        // them.
        tarn::Bstr source, description, helpFile;
        *source.Receive() = exception.bstrSource;
        *description.Receive() = exception.bstrDescription;
        *helpFile.Receive() = exception.bstrHelpFile;
        EXPECT_EQ(std::u16string(description.Get() ? description.Get() : u""), u"Failed to load Orvane");
        EXPECT_EQ(std::u16string(source.Get() ? source.Get() : u""), u"ILaunch");

        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UNKNOWN;
        value.punkVal = &x;
        // A property put must pass its new value as an argument named DISPID_PROPERTYPUT, hence
        // one argument and one name.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put = {&value, &named, 1, 1};
        EXPECT_EQ(launch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                                 nullptr),
                  S_OK);
    });
    // The client put a bare &x in the VARIANT without AddRef, so what is counted here comes from
    // the store.
    EXPECT_GT(x.Held(), 0u);

    AsClient([&] {
        tarn::ComRef<IDispatch> launch = ConnectByName();
        ASSERT_TRUE(launch);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(launch->Invoke(LauncherId(launch.Get()), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                 &result, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(result.vt, VT_UNKNOWN);
        EXPECT_EQ(result.punkVal, static_cast<IUnknown*>(&x));
        // Releases the reference the read handed out; left in place, it would keep the final count
        // above zero.
        VariantClear(&result);
    });

    // Every client has gone: the server ends, and the stored object goes with its instance.
    ASSERT_TRUE(run.Ended(Millis(30000)));
    EXPECT_EQ(x.Held(), 0u);
}
