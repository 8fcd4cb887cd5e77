// Calls on interfaces that only a registered type library describes, from a client thread into
// a single-threaded apartment.
#include <gtest/gtest.h>

#include <string>

#include "launch/Identifiers.h"
#include "platform/owners.h"
#include "platform/posix/base/guid_text.h"
#include "platform/posix/com/remote/marshal.h"
#include "platform/posix/typelib/regkey.h"
#include "platform/posix/typelib/text.h"
#include "served_object.h"
#include "tests/server/ServerRun.h"
#include "tests/support/counted_object.h"

namespace {

using tarn::Bstr;
using tarn::ComRef;

// The path is used twice: to load the library and as the location recorded for it. A failed load
// is returned without touching the registration.
HRESULT RegisterLibrary(const char* path)
{
    std::u16string wide = tarn::typelib::ToWide(path);
    ComRef<ITypeLib> library;
    HRESULT hr = LoadTypeLib(wide.c_str(), library.Receive());
    if (FAILED(hr)) return hr;
    return RegisterTypeLib(library.Get(), wide.c_str(), nullptr);
}

// A null BSTR has length 0, so null and empty text both come out as an empty string. A test that
// must tell them apart has to compare the pointers.
std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// The test thread is the client, in a multithreaded apartment of its own.
class TypeLibMarshal : public testing::Test {
protected:
    void SetUp() override
    {
        // S_OK is required, as S_FALSE would mean that the thread was already initialized.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Error objects belong to the thread, so one left by an earlier test could be mistaken for
        // this test's.
        SetErrorInfo(0, nullptr);
        ASSERT_TRUE(m_served.Ready());
        // Taken before the client holds anything, so TearDown can compare against the same count.
        m_baseline = m_served.Object().References();
        ASSERT_EQ(CoCreateInstance(CLSID_Served, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)m_object.Receive()),
                  S_OK);
    }
    void TearDown() override
    {
        // The proxy has to go before the count is read and before CoUninitialize. References held
        // by locals of the test body have already ended by then.
        m_object.Reset();
        // Every reference the client took has gone back across.
        EXPECT_EQ(m_served.Object().References(), m_baseline);
        EXPECT_EQ(m_served.Object().StrayCalls(), 0);
        SetErrorInfo(0, nullptr);
        CoUninitialize();
    }

    // A failed query is recorded but does not stop the test, since a function that returns a value
    // cannot use ASSERT. Callers check the result before they use it.
    template <class Interface>
    ComRef<Interface> Query(REFIID iid)
    {
        ComRef<Interface> found;
        EXPECT_EQ(m_object->QueryInterface(iid, (void**)found.Receive()), S_OK);
        return found;
    }

    // Made with the fixture, so the apartment is already serving when SetUp runs and is still
    // there throughout TearDown.
    ServedApartment m_served;
    ULONG m_baseline = 0;
    ComRef<IUnknown> m_object;
};

// Both libraries are registered before the base SetUp activates the object, so proxies for ILaunch
// and ICounter can be made from the first query on. This repeats for each test, so registering a
// library again must also give S_OK.
class RegisteredLibraries : public TypeLibMarshal {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegisterLibrary(TARN_TYPELIB_FILE), S_OK);
        ASSERT_EQ(RegisterLibrary(TARN_MARSHAL_TYPELIB_FILE), S_OK);
        TypeLibMarshal::SetUp();
    }
};

}  // namespace

// Before any test of the program registers the test library: the marshaler keeps what it has
// read for the rest of the process, and the program's other tests register ILaunch's library.
TEST_F(TypeLibMarshal, NoProxyForAnInterfaceUntilItsLibraryIsRegistered)
{
    ComRef<ICounter> counter;
    // The served object itself answers IID_ICounter, so this refusal comes from the missing
    // description and not from the object.
    EXPECT_EQ(m_object->QueryInterface(IID_ICounter, (void**)counter.Receive()), E_NOINTERFACE);
    EXPECT_EQ(counter.Get(), nullptr);
    ASSERT_EQ(RegisterLibrary(TARN_MARSHAL_TYPELIB_FILE), S_OK);
    // The same proxy is asked again, which shows that the earlier failure was not remembered.
    EXPECT_EQ(m_object->QueryInterface(IID_ICounter, (void**)counter.Receive()), S_OK);
    EXPECT_NE(counter.Get(), nullptr);
}

TEST_F(RegisteredLibraries, LauncherRoundTripsThroughTheServerThread)
{
    ComRef<ILaunch> launch = Query<ILaunch>(IID_ILaunch);
    ASSERT_TRUE(launch.Get());
    CountedObject x;
    ASSERT_EQ(launch->put_Launcher(&x), S_OK);
    EXPECT_EQ(m_served.Object().LastCallThread(), m_served.ThreadId());
    EXPECT_NE(m_served.Object().LastCallThread(), GetCurrentThreadId());
    // The served object keeps what it is given, so the client's object must now be held by more
    // than its initial reference.
    EXPECT_GT(x.references.load(), 1u);

    IUnknown* got = nullptr;
    ASSERT_EQ(launch->get_Launcher(&got), S_OK);
    ASSERT_NE(got, nullptr);
    ComRef<IUnknown> identity;
    // COM promises a stable pointer only for IUnknown, so identity is compared after this query.
    // The object has come back to its own process and apartment, so it must be the original and
    // not a proxy.
    ASSERT_EQ(got->QueryInterface(IID_IUnknown, (void**)identity.Receive()), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&x));
    identity.Reset();
    got->Release();  // the caller owns what came out

    // The IDispatch slots of the dual interface reach the object too.
    UINT count = 7;
    EXPECT_EQ(launch->GetTypeInfoCount(&count), S_OK);
    // The count started at 7, so a zero shows that the result was written back.
    EXPECT_EQ(count, 0u);

    // Storing null makes the server drop its reference. x lives on the stack, so nothing may still
    // hold it when the test ends.
    ASSERT_EQ(launch->put_Launcher(nullptr), S_OK);
    EXPECT_EQ(x.references.load(), 1u);
}

TEST_F(RegisteredLibraries, AFailedGetBringsItsErrorObjectToTheCaller)
{
    ComRef<ILaunch> launch = Query<ILaunch>(IID_ILaunch);
    ASSERT_TRUE(launch.Get());
    IUnknown* got = reinterpret_cast<IUnknown*>(&got);  // not left as it was
    EXPECT_EQ(launch->get_Launcher(&got), (HRESULT)0x800A0001);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(m_served.Object().LastCallThread(), m_served.ThreadId());
    ComRef<IErrorInfo> error;
    // The server set this error object on its own thread, while GetErrorInfo reads the client's,
    // so the call itself must have brought it over.
    ASSERT_EQ(GetErrorInfo(0, error.Receive()), S_OK);
    ASSERT_TRUE(error.Get());
    Bstr description, source;
    error->GetDescription(description.Receive());
    error->GetSource(source.Receive());
    EXPECT_EQ(Text(description.Get()), u"Failed to load Orvane");
    EXPECT_EQ(Text(source.Get()), u"ILaunch");
}

TEST_F(RegisteredLibraries, EachCarriedKindOfArgumentTravels)
{
    ComRef<ICounter> counter = Query<ICounter>(IID_ICounter);
    ASSERT_TRUE(counter.Get());
    // The rows cover a plain sum, an unsigned value with its top bit set, and a null text. In the
    // second, 0xFFFFFFFF is added as -1, so -7 becomes -8 and negating gives 8. In the third, 0 +
    // 5 is negated to -5.
    struct Case {
        LONG a;
        ULONG b;
        VARIANT_BOOL negate;
        const OLECHAR* text;
        LONG sum;
    } cases[] = {
        {40, 2, VARIANT_FALSE, TARN_W("forty-two"), 42},
        {-7, 0xFFFFFFFFu, VARIANT_TRUE, TARN_W(""), 8},
        {0, 5, VARIANT_TRUE, nullptr, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sum);
        // The empty string becomes a BSTR of length zero, while a null text stays a null pointer.
        BSTR text = c.text ? SysAllocString(c.text) : nullptr;
        LONG sum = 0;
        Bstr echo;
        // Six arguments: the last one travels on the stack, not in a register.
        ASSERT_EQ(counter->Add(c.a, c.b, c.negate, text, &sum, echo.Receive()), S_OK);
        EXPECT_EQ(sum, c.sum);
        // Text() makes null and empty look alike, so the pointers are compared first to show that
        // the difference survives the trip.
        EXPECT_EQ(echo.Get() != nullptr, text != nullptr);
        EXPECT_EQ(Text(echo.Get()), Text(text));
        // An input string stays the caller's, so it is freed here and not by the callee.
        SysFreeString(text);
    }
    VARIANT_BOOL same = 0;
    ASSERT_EQ(counter->Flag(VARIANT_TRUE, &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    EXPECT_EQ(counter->Flag(VARIANT_TRUE, nullptr), E_POINTER);
    EXPECT_EQ(m_served.Object().LastCallThread(), m_served.ThreadId());
}

// Anything the marshaler cannot carry, or cannot find, gives no proxy.
TEST_F(RegisteredLibraries, NoMarshalerWithoutACarriableDescription)
{
    const std::string key = "Interface\\{3A1B5C7D-0E2F-4A6B-8C9D-1E2F3A4B5C6D}";
    // Must spell the same GUID as the key above, since the lookup goes by this value and the
    // entries are written under that text.
    const IID made = {0x3A1B5C7D, 0x0E2F, 0x4A6B, {0x8C, 0x9D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D}};
    const std::string automation = "{00020424-0000-0000-C000-000000000046}";
    // This library was registered by SetUp, so the rows that use it fail for the reason they name
    // and not because it is absent.
    const std::string libid = tarn::GuidText(LIBID_TARNLAUNCHERLib);
    struct Case {
        const char* what;
        std::string marshaler, typelib, version;
    } cases[] = {
        {"another marshaler", "{00020420-0000-0000-C000-000000000046}", libid, "1.0"},
        {"no library", automation, "", "1.0"},
        {"a library that is no GUID", automation, "{C4B81F3E-2A6D-4E09-9F72}", "1.0"},
        {"a version that is no number", automation, libid, "one"},
        {"a version not registered", automation, libid, "2.0"},
        {"a library without the interface", automation, libid, "1.0"},
    };
    // Each row writes all three values again, so nothing from the row before can affect the
    // result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tarn::typelib::WriteClassesValue(key + "\\ProxyStubClsid32", nullptr, c.marshaler), ERROR_SUCCESS);
        ASSERT_EQ(tarn::typelib::WriteClassesValue(key + "\\TypeLib", nullptr, c.typelib), ERROR_SUCCESS);
        ASSERT_EQ(tarn::typelib::WriteClassesValue(key + "\\TypeLib", "Version", c.version), ERROR_SUCCESS);
        tarn::com::InterfaceMarshaler marshaler{};
        EXPECT_FALSE(tarn::com::FindInterfaceMarshaler(made, &marshaler));
    }
    // Registered, but with a double, or seven arguments.
    for (const IID* iid : {&IID_IScaled, &IID_IWide}) {
        tarn::com::InterfaceMarshaler marshaler{};
        EXPECT_FALSE(tarn::com::FindInterfaceMarshaler(*iid, &marshaler));
    }
    tarn::com::InterfaceMarshaler marshaler{};
    // The counterpart to the refusals: an interface from the same test library, with arguments
    // that can be carried, is found.
    EXPECT_TRUE(tarn::com::FindInterfaceMarshaler(IID_ICounter, &marshaler));
}

// The server itself, early-bound: one client reads the failure, stores an object and meets it.
TEST(TypeLibMarshalServer, AnEarlyBoundClientMeetsItsObjectThroughTheServer)
{
    ASSERT_EQ(RegisterLibrary(TARN_TYPELIB_FILE), S_OK);
    ServerRun run("tarnlauncher", 200, 0);
    // Activation has to wait until the server process has published its class object.
    ASSERT_TRUE(run.WaitPublished());
    CountedObject x;
    // The client's interface pointers are locals of this block, so they are released when it ends,
    // which the server's exit below depends on.
    AsClient([&] {
        ComRef<ILaunch> launch;
        ASSERT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)launch.Receive()),
                  S_OK);
        IUnknown* got = nullptr;
        // Nothing has been stored yet, so the first read must fail, and got must be asked for
        // again after the put.
        EXPECT_EQ(launch->get_Launcher(&got), (HRESULT)0x800A0001);
        ComRef<IErrorInfo> error;
        ASSERT_EQ(GetErrorInfo(0, error.Receive()), S_OK);
        Bstr description;
        error->GetDescription(description.Receive());
        EXPECT_EQ(Text(description.Get()), u"Failed to load Orvane");

        ASSERT_EQ(launch->put_Launcher(&x), S_OK);
        ASSERT_EQ(launch->get_Launcher(&got), S_OK);
        EXPECT_EQ(got, static_cast<IUnknown*>(&x));
        if (got) got->Release();
    });
    // The client has gone: the server ends, and lets go of the stored object.
    ASSERT_TRUE(run.Ended(Millis(30000)));
    // Checked after the server has ended, when only the reference x started with may remain.
    EXPECT_EQ(x.references.load(), 1u);
}
