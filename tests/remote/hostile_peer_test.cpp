// What one misbehaving process can do to a server that others use: each test plays that process
// with raw frames (tests/remote/raw_peer.h) against a serving peer, and an honest client checks
// that the server still serves it.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/com/remote/activator.h"
#include "platform/posix/com/remote/endpoint.h"
#include "platform/posix/kernel/thread_queue.h"
#include "platform/system.h"
#include "tests/com/widget.h"
#include "tests/remote/remote_widget.h"
#include "tests/remote/peer_caller.h"
#include "tests/support/temp_dir.h"
#include "tests/remote/peer_process.h"
#include "tests/remote/raw_peer.h"

namespace {

using namespace raw_peer;

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = m_dir.path();
        ASSERT_FALSE(m_folder.empty());
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        RegisterWidgetMarshaler();
    }
    void TearDown() override
    {
        CoUninitialize();
    }

    tarn::fixture::TempDir m_dir;
    std::string m_folder;
};

TEST_F(HostilePeer, ARequestReachesOnlyTheApartmentThatExportedItsObject)
{
    Peer server(m_folder, ":memory:", {"serve"});
    std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    // The widget is made on the server's apartment thread and aborts when touched on another.
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));

    RawPeer rogue(endpoint);
    ASSERT_TRUE(rogue.Connected());
    // Asked for in the free-threaded apartment, the class object still comes from the activator's.
    Record factory;
    ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory, kFreeThreaded));
    EXPECT_NE(kFreeThreaded, factory.apartment);
    // Named in an apartment that did not export it, the object is not there.
    Record forged = factory, made;
    forged.apartment = kFreeThreaded;
    EXPECT_EQ(RPC_E_DISCONNECTED, rogue.Create(forged, IID_ITestWidget, &made));
    forged.apartment = 77;
    EXPECT_EQ(RPC_E_DISCONNECTED, rogue.Create(forged, IID_ITestWidget, &made));

    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    widget->Release();
}

TEST_F(HostilePeer, APeerThatNamesAnotherProcessInItsHelloIsRefused)
{
    Peer server(m_folder, ":memory:", {"serve"});
    std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    Peer sharer(m_folder, ":memory:", {"put", endpoint});
    std::string sharerEndpoint = sharer.Expect("put");
    ASSERT_FALSE(sharerEndpoint.empty());
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    IUnknown* item = nullptr;
    ASSERT_EQ(S_OK, widget->get_Item(&item));
    auto* manager = ProxyManager::FromPointer(item);
    ASSERT_NE(nullptr, manager);
    Record shared;
    shared.apartment = manager->Apartment();
    shared.object = manager->Object();
    manager->Release();
    item->Release();

    // Speaking as the server, the rogue would give back the server's references to the object.
    {
        RawPeer rogue(sharerEndpoint, false);
        ASSERT_TRUE(rogue.Connected());
        rogue.Hello((uint32_t)server.Pid(), endpoint);
        rogue.Count(shared, kRemoteRelease, 1000);
        EXPECT_TRUE(rogue.ClosedByPeer());
    }
    // Whoever fetches the object from the server still reaches it.
    ASSERT_EQ(S_OK, widget->get_Item(&item));
    ITestWidget* stored = nullptr;
    ASSERT_EQ(S_OK, item->QueryInterface(IID_ITestWidget, (void**)&stored));
    DWORD thread = 0;
    EXPECT_EQ(S_OK, stored->get_CallThread(&thread));
    stored->Release();
    item->Release();
    widget->Release();

    // Any other name than its own is refused too.
    std::string own = OwnEndpoint();
    std::string otherStart = own.substr(0, own.rfind('-') + 1) + "1";
    struct Case {
        const char* what;
        uint32_t pid;
        std::string endpoint;
    } cases[] = {
        {"another pid in the frame", (uint32_t)server.Pid(), own},
        {"another start time", (uint32_t)getpid(), otherStart},
        {"no endpoint name", (uint32_t)getpid(), m_folder + "/elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer rogue(endpoint, false);
        ASSERT_TRUE(rogue.Connected());
        rogue.Hello(c.pid, c.endpoint);
        EXPECT_TRUE(rogue.ClosedByPeer());
    }
}

// The kernel names a peer's pid at once; the start time in its hello is asked of /proc after the
// answer to an activation that came with the hello, which any process of this user may have. A
// peer that names another start than its own gets that answer and nothing more: what it sends
// after runs nothing, and its connection closes.
TEST_F(HostilePeer, APeerThatNamesAnotherStartGetsNoMoreThanAnActivation)
{
    Peer server(m_folder, ":memory:", {"serve"});
    std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    const long locks = server.Locks();
    const std::string own = OwnEndpoint();
    RawPeer rogue(endpoint, false);
    ASSERT_TRUE(rogue.Connected());
    rogue.Hello((uint32_t)getpid(), own.substr(0, own.rfind('-') + 1) + "1");
    Record factory;
    ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
    Reply reply;
    EXPECT_EQ(RPC_E_DISCONNECTED,
              rogue.Call(factory.apartment, factory.object, IID_IClassFactory, 4, Words({TRUE}), &reply));
    EXPECT_TRUE(rogue.ClosedByPeer());
    EXPECT_EQ(locks, server.Locks());
    // The server still serves the others.
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    widget->Release();
}

TEST_F(HostilePeer, APeerGivesBackOnlyTheLocksItTook)
{
    Peer server(m_folder, ":memory:", {"serve"});
    std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    Peer holder(m_folder, ":memory:", {"lock", endpoint});
    ASSERT_EQ("locked", holder.Line());
    ASSERT_EQ(2, server.Locks());  // its LockServer(TRUE) and its widget

    RawPeer rogue(endpoint);
    Record factory;
    ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
    auto lockServer = [&](uint32_t lock) {
        Reply reply;
        HRESULT hr = rogue.Call(factory.apartment, factory.object, IID_IClassFactory, 4, Words({lock}), &reply);
        return FAILED(hr) ? hr : reply.result;
    };
    struct Step {
        uint32_t lock;
        HRESULT expected;
    } steps[] = {{FALSE, E_UNEXPECTED}, {FALSE, E_UNEXPECTED}, {TRUE, S_OK}, {FALSE, S_OK}, {FALSE, E_UNEXPECTED}};
    for (const Step& step : steps) EXPECT_EQ(step.expected, lockServer(step.lock)) << "LockServer(" << step.lock << ")";
    EXPECT_EQ(2, server.Locks());
}

TEST_F(HostilePeer, CountsThatWouldOverflowAreRefusedAndAPeerReleasesOnlyWhatItHolds)
{
    Peer server(m_folder, ":memory:", {"serve"});
    std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    // Another process holds the widget (and a lock); all connections of one process share its
    // counts, so the honest client cannot be this one.
    Peer holder(m_folder, ":memory:", {"lock", endpoint});
    ASSERT_EQ("locked", holder.Line());
    ASSERT_EQ(2, server.Locks());

    RawPeer rogue(endpoint);
    Record factory, made;
    ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
    ASSERT_EQ(S_OK, rogue.Create(factory, IID_ITestWidget, &made));
    struct Step {
        uint32_t method;
        uint32_t count;
        HRESULT expected;
    } steps[] = {
        {kRemoteAddRef, 0xFFFFFFFF, RPC_E_INVALID_DATA}, {kRemoteAddRef, 0xFFFFFFFF, RPC_E_INVALID_DATA},
        {kRemoteRelease, 0xFFFFFFFF, S_OK},             {kRemoteRelease, 5, S_OK},
        {kRemoteAddRef, 0xFFFFFFF0, S_OK},              {kRemoteAddRef, 0x20, RPC_E_INVALID_DATA},
        {kRemoteRelease, 0xFFFFFFFF, S_OK},             {kRemoteRelease, 0xFFFFFFFF, S_OK},
    };
    for (const Step& step : steps)
        EXPECT_EQ(step.expected, rogue.Count(made, step.method, step.count)) << step.method << " " << step.count;

    // The holder's reference was never the rogue's to give back: the server still keeps the
    // widget for it.
    EXPECT_EQ(2, server.Locks());
}

TEST_F(HostilePeer, NestedCallsPastTheBoundAreAskedToComeBackLater)
{
    Peer server(m_folder, ":memory:", {"serve"});
    std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    {
        // The server calls back on this connection, the first of this process there, and the
        // rogue never answers: each put_Item waits inside the one before.
        RawPeer rogue(endpoint);
        Record factory, caller;
        ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestCaller, IID_IClassFactory, &factory));
        ASSERT_EQ(S_OK, rogue.Create(factory, IID_ITestWidget, &caller));
        auto object = Reference(OwnEndpoint(), 5, 7, IID_IUnknown);
        uint64_t last = 0;
        for (unsigned i = 0; i <= tarn::kernel::kMaxNestedWaits; ++i)
            last = rogue.Request(caller.apartment, caller.object, IID_ITestWidget, 8, object);
        ASSERT_NE(0u, last);
        Frame reply;
        ASSERT_TRUE(rogue.Await(last, &reply));
        EXPECT_EQ(RPC_E_SERVERCALL_RETRYLATER, reply.delivered);
    }
    // With the rogue gone, its waits end and everyone else is served.
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    widget->Release();
}

}  // namespace
