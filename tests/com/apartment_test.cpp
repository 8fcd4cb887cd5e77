/*
 * Exercises calls between a client thread and a server thread that live in different apartments of
 * one process. Each test runs twice, with the client in a single-threaded and in a multithreaded
 * apartment, and the outcome must be the same. The usual path is that a WidgetServer registers its
 * class, the client creates the object and gets a proxy, and calls through it run on the server's
 * thread when that thread pumps. Results, error objects, identity and reference counts are then
 * checked from the client's side. The last tests end or leave the server's apartment while proxies
 * or calls are still outstanding.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/base/faults.h"
#include "tests/support/counted_object.h"
#include "widget.h"

namespace {

// Releases an interface pointer however the test ends.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p) p->Release();
    }
    // Hands out the pointer's address without releasing what it holds, so a Ref must be empty
    // before it is filled again.
    void** out() { return reinterpret_cast<void**>(&p); }
};

// A null BSTR is an empty string and has length 0. Passing the length keeps any NUL inside the
// text.
std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// The test thread is a client in an apartment of its own.
class CrossApartment : public testing::TestWithParam<DWORD> {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, GetParam()))); }
    void TearDown() override { CoUninitialize(); }
};

// Runs every CrossApartment test once for each client model.
INSTANTIATE_TEST_SUITE_P(ClientModel, CrossApartment,
                         testing::Values((DWORD)COINIT_APARTMENTTHREADED, (DWORD)COINIT_MULTITHREADED));

}  // namespace

TEST_P(CrossApartment, CallsRunOnTheServerThreadInsideItsLoop)
{
    // Declared before the proxy, so the proxy is released while the server still exists; the other
    // tests keep this order unless they stop the server on purpose.
    WidgetServer server;
    ASSERT_EQ(server.RegisterResult(), S_OK);
    Ref<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestWidget, widget.out()), S_OK);
    DWORD thread = 0;
    ASSERT_EQ(widget.p->get_CallThread(&thread), S_OK);
    // The object reports the thread it was called on, which shows that the call was carried over
    // and not made directly.
    EXPECT_EQ(thread, server.ThreadId());
    EXPECT_NE(thread, GetCurrentThreadId());
}

TEST_P(CrossApartment, ACallWaitsUntilTheServerPumps)
{
    // With true the server registers its class but holds back its message loop until ReleaseLoop.
    WidgetServer server(REGCLS_MULTIPLEUSE, true);
    // The creation needs a thread of its own: made on the test thread it would block before
    // ReleaseLoop could be reached.
    struct Client {
        // Manual-reset, so the event stays signalled for as many waits as follow.
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HRESULT result = E_FAIL;
        DWORD thread = 0;
        DWORD model;
        static DWORD WINAPI Run(LPVOID p)
        {
            auto* self = static_cast<Client*>(p);
            CoInitializeEx(nullptr, self->model);
            ITestWidget* widget = nullptr;
            self->result = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, (void**)&widget);
            if (widget) {
                // Replaces the result of the creation, so S_OK at the end means that both steps
                // succeeded.
                self->result = widget->get_CallThread(&self->thread);
                widget->Release();
            }
            CoUninitialize();
            // Signalled last, after the results are written and the apartment is left, so the test
            // thread may read them once its wait succeeds.
            SetEvent(self->done);
            return 0;
        }
    } client;
    // Must be set before the thread starts, because Run reads it at once.
    client.model = GetParam();
    HANDLE thread = CreateThread(nullptr, 0, Client::Run, &client, 0, nullptr);
    // The server has not entered its loop, so the call cannot have run.
    EXPECT_EQ(WaitForSingleObject(client.done, 50), WAIT_TIMEOUT);
    server.ReleaseLoop();
    EXPECT_EQ(WaitForSingleObject(client.done, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(client.result, S_OK);
    EXPECT_EQ(client.thread, server.ThreadId());
    // Wait for the thread itself before `client` goes out of scope, since Run works on that
    // object.
    WaitForSingleObject(thread, kPatience);
    CloseHandle(thread);
    CloseHandle(client.done);
}

TEST_P(CrossApartment, TheServersErrorObjectTravelsBack)
{
    WidgetServer server;
    Ref<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, widget.out()), S_OK);
    // Clears any error object left on this thread, so the one read below must have come with the
    // failing call.
    SetErrorInfo(0, nullptr);
    Ref<IUnknown> item;
    EXPECT_EQ(widget.p->get_Item(&item.p), (HRESULT)0x800A0001);
    EXPECT_EQ(item.p, nullptr);

    // Asking for ISupportErrorInfo first, as clients do, leaves the error in place.
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(widget.p->QueryInterface(IID_ISupportErrorInfo, support.out()), S_OK);
    EXPECT_EQ(support.p->InterfaceSupportsErrorInfo(IID_ITestWidget), S_OK);
    // S_FALSE is a successful answer meaning no, which the proxy must hand on without turning it
    // into S_OK or a failure.
    EXPECT_EQ(support.p->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

    Ref<IErrorInfo> error;
    // GetErrorInfo takes the object away from the thread, so the last check starts with none set.
    ASSERT_EQ(GetErrorInfo(0, &error.p), S_OK);
    BSTR description = nullptr, source = nullptr;
    GUID guid;
    error.p->GetDescription(&description);
    error.p->GetSource(&source);
    error.p->GetGUID(&guid);
    EXPECT_EQ(Text(description), u"Nothing stored");
    EXPECT_EQ(Text(source), u"ITestWidget");
    EXPECT_TRUE(guid == IID_ITestWidget);
    SysFreeString(description);
    SysFreeString(source);

    // A successful call brings no error object.
    DWORD thread = 0;
    ASSERT_EQ(widget.p->get_CallThread(&thread), S_OK);
    Ref<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(0, &none.p), S_FALSE);
}

TEST_P(CrossApartment, ProxiesKeepOneIdentity)
{
    WidgetServer server;
    Ref<ITestWidget> first;
    Ref<IDispatch> second;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, first.out()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IDispatch, second.out()), S_OK);
    // COM compares objects by their IUnknown pointers. Both creations are expected to reach the
    // same server object, so the two proxies must answer with one pointer, also when the IUnknown
    // is asked for itself.
    Ref<IUnknown> a, b, c;
    ASSERT_EQ(first.p->QueryInterface(IID_IUnknown, a.out()), S_OK);
    ASSERT_EQ(second.p->QueryInterface(IID_IUnknown, b.out()), S_OK);
    ASSERT_EQ(a.p->QueryInterface(IID_IUnknown, c.out()), S_OK);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.p, c.p);
    Ref<IDispatch> dispatch;
    ASSERT_EQ(first.p->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    // The interface pointer is shared too: asking the first proxy for IDispatch gives the pointer
    // that the second creation returned.
    EXPECT_EQ(dispatch.p, second.p);
    Ref<IClassFactory> wrong;
    EXPECT_EQ(first.p->QueryInterface(IID_IClassFactory, wrong.out()), E_NOINTERFACE);
    EXPECT_EQ(wrong.p, nullptr);
}

TEST_P(CrossApartment, AnInterfaceWithoutAProxyStaysHome)
{
    WidgetServer server;
    Ref<IUnknown> direct;
    // The object may well support the interface, but without a marshaler for it no pointer can
    // cross, so the creation fails and the output stays null.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestUnmarshalled, direct.out()),
              E_NOINTERFACE);
    EXPECT_EQ(direct.p, nullptr);
    Ref<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, widget.out()), S_OK);
    EXPECT_EQ(widget.p->QueryInterface(IID_ITestUnmarshalled, direct.out()), E_NOINTERFACE);
    // The one lock belongs to `widget`; the refused requests left no reference behind on the
    // server.
    EXPECT_EQ(server.Locks(), 1);
}

TEST_P(CrossApartment, AnObjectPassedInComesBackAsItself)
{
    WidgetServer server;
    // Starts with one reference, the test's own, so every count above 1 is held through the
    // server.
    CountedObject item;
    {
        Ref<ITestWidget> widget;
        ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, widget.out()), S_OK);
        ASSERT_EQ(widget.p->put_Item(&item), S_OK);
        ASSERT_EQ(widget.p->put_Item(&item), S_OK);
        EXPECT_EQ(item.references, 2u);  // the server holds one, however often it is stored
        Ref<IUnknown> back;
        ASSERT_EQ(widget.p->get_Item(&back.p), S_OK);
        // The client's own object must come back as the original pointer and not as a proxy to a
        // proxy.
        EXPECT_EQ(back.p, &item);
        // Released by hand because the count of 1 is checked below, before the destructor of
        // `back` would run.
        back.p->Release();
        back.p = nullptr;
        ASSERT_EQ(widget.p->put_Item(nullptr), S_OK);
        EXPECT_EQ(item.references, 1u);
        // Stores the item once more, so that something is still held when the client's proxy goes.
        ASSERT_EQ(widget.p->put_Item(&item), S_OK);
    }
    // Ending the server lets go of what it held.
    server.Stop();
    // `item` was declared after `server` and is destroyed first, so the server has to be stopped
    // before the scope ends.
    EXPECT_EQ(item.references, 1u);
}

TEST_P(CrossApartment, DispatchCallsTravelWithTheirArguments)
{
    WidgetServer server;
    Ref<IDispatch> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IDispatch, widget.out()), S_OK);
    // One known and one unknown name: the call as a whole fails, but the known name still gets its
    // number, 2, and the unknown one DISPID_UNKNOWN.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"CallThread"), const_cast<LPOLESTR>(u"Nope")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(widget.p->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // 2 is the number just looked up for CallThread, so the result must be the server's thread, as
    // with the direct call.
    ASSERT_EQ(widget.p->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_UI4);
    EXPECT_EQ(result.ulVal, server.ThreadId());

    CountedObject item;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    // No reference is added for `value`, so it must not be cleared; `result` further down does own
    // one and is.
    value.punkVal = &item;
    // A property put passes the new value as a named argument with this reserved number, hence one
    // argument and one name in `one`.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS one{&value, &put, 1, 1};
    ASSERT_EQ(widget.p->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(widget.p->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_EQ(result.punkVal, &item);
    VariantClear(&result);

    // Starts at 5 so that the 0 below shows the output was written.
    UINT count = 5;
    EXPECT_EQ(widget.p->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(widget.p->GetTypeInfoCount(nullptr), E_POINTER);
    // Out-pointers a caller left out are the caller's mistake: the object never sees them.
    EXPECT_EQ(widget.p->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);

    // A by-reference argument reaches the object, which wants an object, not a number; a type
    // that cannot travel stays with the caller.
    LONG number = 1;
    // `one` still points at `value`, so changing it here changes the argument of the next two
    // calls.
    value.vt = VT_I4 | VT_BYREF;
    value.plVal = &number;
    EXPECT_EQ(widget.p->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr),
              DISP_E_TYPEMISMATCH);
    value.vt = VT_RECORD;
    EXPECT_EQ(widget.p->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &one, nullptr, nullptr, nullptr),
              DISP_E_BADVARTYPE);
    // Stopping the server releases the item stored by the earlier put, which the refused puts must
    // not have counted again.
    server.Stop();
    EXPECT_EQ(item.references, 1u);
}

TEST_P(CrossApartment, ClassFactoryProxyCreatesAndLocks)
{
    WidgetServer server;
    Ref<IClassFactory> factory;
    // Asks for the class object itself, so the factory is a proxy and its calls run on the
    // server's thread as well.
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.out()),
              S_OK);
    EXPECT_EQ(factory.p->LockServer(TRUE), S_OK);
    EXPECT_EQ(server.Locks(), 1);
    EXPECT_EQ(factory.p->LockServer(FALSE), S_OK);
    EXPECT_EQ(server.Locks(), 0);

    Ref<ITestWidget> widget;
    // The outer object belongs to another apartment, and aggregation across that border is
    // refused. `widget` stays null and can be filled below.
    CountedObject outer;
    EXPECT_EQ(factory.p->CreateInstance(&outer, IID_ITestWidget, widget.out()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory.p->CreateInstance(nullptr, IID_ITestWidget, nullptr), E_POINTER);
    ASSERT_EQ(factory.p->CreateInstance(nullptr, IID_ITestWidget, widget.out()), S_OK);
    // The client's reference is one reference on the server's object, taken on its thread.
    EXPECT_EQ(server.Locks(), 1);
    widget.p->Release();
    // Set to null so that the destructor does not release the pointer a second time.
    widget.p = nullptr;
    EXPECT_EQ(server.Locks(), 0);
}

TEST_P(CrossApartment, AnEndedServerDisconnectsItsProxies)
{
    WidgetServer server;
    Ref<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, widget.out()), S_OK);
    // The proxy outlives its server from here on; its final release in the destructor has no
    // object left to reach.
    server.Stop();
    DWORD thread = 0;
    EXPECT_EQ(widget.p->get_CallThread(&thread), RPC_E_DISCONNECTED);
    Ref<IDispatch> dispatch;
    // An interface the proxy has not handed out before must be asked of the server, so this fails
    // like a call.
    EXPECT_EQ(widget.p->QueryInterface(IID_IDispatch, dispatch.out()), RPC_E_DISCONNECTED);
    Ref<IUnknown> unknown;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.out()),
              REGDB_E_CLASSNOTREG);
}

TEST_P(CrossApartment, RevokingFromAnotherThreadIsRefused)
{
    // The cookie of the server's registration is the only one in the table right now.
    WidgetServer server;
    // The test does not know the cookie, so it tries the numbers from 1 up until one is refused
    // for belonging to another thread. Numbers that name no registration give another error and
    // are passed over.
    bool refused = false;
    for (DWORD cookie = 1; cookie < 100000 && !refused; ++cookie)
        refused = CoRevokeClassObject(cookie) == RPC_E_WRONG_THREAD;
    EXPECT_TRUE(refused);
    Ref<IUnknown> unknown;
    // The refused revocation must have left the registration in place.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.out()), S_OK);
}

TEST_P(CrossApartment, CallsQueuedWhenTheServerLeavesItsApartmentAreAnswered)
{
    // A server thread that stops pumping, then leaves COM while a call waits in its queue,
    // and lives on without pumping again.
    struct Server {
        // Each event marks one step: the class is registered, the thread may leave COM, it has
        // left, it may end.
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE left = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ~Server()
        {
            for (HANDLE h : {ready, leave, left, end}) CloseHandle(h);
        }
        static DWORD WINAPI Run(LPVOID p)
        {
            auto* self = static_cast<Server*>(p);
            CoInitialize(nullptr);
            CountedObject classObject;
            DWORD cookie = 0;
            CoRegisterClassObject(CLSID_TestWidget, &classObject, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
            SetEvent(self->ready);
            // This wait does not pump messages, so a call sent to the apartment stays in its
            // queue.
            WaitForSingleObject(self->leave, kPatience);
            // Leaving is what must answer the queued call and drop the registration, as the cookie
            // is never revoked.
            CoUninitialize();
            SetEvent(self->left);
            // Keeps the thread alive, so that the client's answer cannot come from the thread's
            // end.
            WaitForSingleObject(self->end, kPatience);
            return 0;
        }
    } server;
    HANDLE thread = CreateThread(nullptr, 0, Server::Run, &server, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(server.ready, kPatience), WAIT_OBJECT_0);

    struct Client {
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HRESULT result = S_OK;
        DWORD model;
        static DWORD WINAPI Run(LPVOID p)
        {
            auto* self = static_cast<Client*>(p);
            CoInitializeEx(nullptr, self->model);
            IUnknown* object = nullptr;
            // Fetching the class object is itself a call into the server's apartment, so it blocks
            // there until it is answered.
            self->result = CoGetClassObject(CLSID_TestWidget, CLSCTX_ALL, nullptr, IID_IUnknown, (void**)&object);
            if (object) object->Release();
            CoUninitialize();
            SetEvent(self->done);
            return 0;
        }
    } client;
    client.model = GetParam();
    HANDLE caller = CreateThread(nullptr, 0, Client::Run, &client, 0, nullptr);
    // The client is still waiting, so its call has not been answered before the server is told to
    // leave.
    EXPECT_EQ(WaitForSingleObject(client.done, 50), WAIT_TIMEOUT);
    SetEvent(server.leave);
    ASSERT_EQ(WaitForSingleObject(client.done, kPatience), WAIT_OBJECT_0);
    // The waiting caller gets an error at once instead of hanging until the server thread ends.
    EXPECT_EQ(client.result, RPC_E_DISCONNECTED);
    // CoUninitialize has to be finished before the lookup below can expect the class to be gone.
    ASSERT_EQ(WaitForSingleObject(server.left, kPatience), WAIT_OBJECT_0);
    Ref<IUnknown> late;
    EXPECT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_ALL, nullptr, IID_IUnknown, late.out()), REGDB_E_CLASSNOTREG);
    SetEvent(server.end);
    // Both threads use the local structs, so they must end before those are destroyed and their
    // handles closed.
    WaitForSingleObject(thread, kPatience);
    WaitForSingleObject(caller, kPatience);
    CloseHandle(thread);
    CloseHandle(caller);
}
