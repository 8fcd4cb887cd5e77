// Calls between real processes: peers (tests/remote/peer) serve and use the widget of the
// com tests over their endpoints; this process is the third party that watches.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/com/remote/activator.h"
#include "platform/posix/com/remote/connection.h"
#include "platform/posix/com/remote/endpoint.h"
#include "platform/posix/com/remote/frame.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "platform/system.h"
#include "tests/com/widget.h"
#include "tests/remote/remote_widget.h"
#include "tests/remote/peer_caller.h"
#include "tests/remote/peer_process.h"
#include "tests/support/counted_object.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tarn::com::remote;

// This process's own endpoint lives in a folder of its own for the whole run.
const std::string& ProcessFolder()
{
    static const tarn::fixture::TempDir folder;
    static const bool chosen = setenv("TARN_RUNTIME_DIR", folder.path().c_str(), 1) == 0;
    (void)chosen;
    return folder.path();
}

class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessFolder();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        RegisterWidgetMarshaler();
    }
    void TearDown() override { CoUninitialize(); }

    // A serving peer and its endpoint.
    std::string Serve(Peer& server)
    {
        std::string endpoint = server.Expect("endpoint");
        EXPECT_FALSE(endpoint.empty());
        return endpoint;
    }

    tarn::fixture::TempDir m_folder;
};

bool Disconnected(HRESULT hr) { return hr == RPC_E_DISCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE); }

TEST_F(RemoteTest, AnObjectPutByOneProcessIsCalledDirectlyByAnother)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    Peer putter(m_folder.path(), ":memory:", {"put", endpoint});
    std::string putterEndpoint = putter.Expect("put");
    ASSERT_FALSE(putterEndpoint.empty());

    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(S_OK, widget->get_Item(&first));
    ASSERT_EQ(S_OK, widget->get_Item(&second));
    widget->Release();
    // One object, one identity, and its proxy names the process that owns it, not the server.
    IUnknown* firstIdentity = nullptr;
    IUnknown* secondIdentity = nullptr;
    ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, (void**)&firstIdentity));
    ASSERT_EQ(S_OK, second->QueryInterface(IID_IUnknown, (void**)&secondIdentity));
    EXPECT_EQ(firstIdentity, secondIdentity);
    auto* manager = tarn::com::ProxyManager::FromPointer(first);
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(putterEndpoint, manager->Endpoint());
    manager->Release();
    firstIdentity->Release();
    secondIdentity->Release();
    second->Release();

    // With the server gone, the object is still there to call.
    server.Kill();
    ITestWidget* stored = nullptr;
    ASSERT_EQ(S_OK, first->QueryInterface(IID_ITestWidget, (void**)&stored));
    DWORD thread = 0;
    EXPECT_EQ(S_OK, stored->get_CallThread(&thread));
    EXPECT_NE(0u, thread);
    // The putter counts our references on its widget, and gets them back when we let go.
    EXPECT_GT(putter.Locks(), 0);
    stored->Release();
    first->Release();
    EXPECT_TRUE(Eventually([&] { return putter.Locks() == 0; }));
}

TEST_F(RemoteTest, TheCalleesErrorObjectReachesTheCaller)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    SetErrorInfo(0, nullptr);
    IUnknown* item = nullptr;
    EXPECT_EQ((HRESULT)0x800A0001, widget->get_Item(&item));
    EXPECT_EQ(nullptr, item);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    BSTR description = nullptr, source = nullptr;
    GUID guid{};
    info->GetDescription(&description);
    info->GetSource(&source);
    info->GetGUID(&guid);
    EXPECT_EQ(std::u16string(u"Nothing stored"), std::u16string(description));
    EXPECT_EQ(std::u16string(u"ITestWidget"), std::u16string(source));
    EXPECT_TRUE(guid == IID_ITestWidget);
    SysFreeString(description);
    SysFreeString(source);
    info->Release();
    widget->Release();
}

TEST_F(RemoteTest, AThreadWaitingForAReplyServesCallsBackIntoItsApartment)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, GetRemoteClassObject(endpoint, CLSID_TestCaller, IID_IClassFactory, (void**)&factory));
    ITestWidget* caller = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITestWidget, (void**)&caller));
    factory->Release();
    // Our own widget insists on being called on this thread; the caller calls it while we wait.
    std::atomic<LONG> locks{0};
    IClassFactory* local = MakeWidgetFactory(&locks);
    ITestWidget* own = nullptr;
    ASSERT_EQ(S_OK, local->CreateInstance(nullptr, IID_ITestWidget, (void**)&own));
    EXPECT_EQ(S_OK, caller->put_Item(own));
    caller->Release();
    own->Release();
    // Our widget is released here once the server lets go of it.
    EXPECT_TRUE(Eventually([&] {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        return locks.load() == 0;
    }));
    local->Release();
}

TEST_F(RemoteTest, AKilledClientsReferencesAndLocksAreReleased)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    Peer client(m_folder.path(), ":memory:", {"lock", endpoint});
    ASSERT_EQ("locked", client.Line());
    EXPECT_EQ(2, server.Locks());  // LockServer(TRUE) and the widget it holds
    client.Kill();
    EXPECT_TRUE(Eventually([&] { return server.Locks() == 0; }));
}

TEST_F(RemoteTest, AProcessListensOnlyOnceItGivesOutAnObjectOfItsOwn)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    auto listensFor = [&](pid_t pid) {
        const std::string prefix = "endpoint-" + std::to_string(pid) + "-";
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.path()))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
        return false;
    };
    // Calling, taking a lock and holding a proxy give out nothing of the caller's.
    Peer caller(m_folder.path(), ":memory:", {"lock", endpoint});
    ASSERT_EQ("locked", caller.Line());
    EXPECT_FALSE(listensFor(caller.Pid()));
    // A widget of its own, stored in the server's, must be reachable there.
    Peer giver(m_folder.path(), ":memory:", {"put", endpoint});
    std::string line = giver.Line();
    ASSERT_EQ(0u, line.rfind("put ", 0)) << line;
    EXPECT_TRUE(listensFor(giver.Pid()));
}

TEST_F(RemoteTest, AKilledServerFailsCallsAtOnceAndLater)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    server.Kill();
    DWORD thread = 0;
    EXPECT_TRUE(Disconnected(widget->get_CallThread(&thread)));
    EXPECT_TRUE(Disconnected(widget->get_CallThread(&thread)));
    widget->Release();
    // Nothing listens there any more.
    IClassFactory* factory = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED),
              GetRemoteClassObject(endpoint, CLSID_TestWidget, IID_IClassFactory, (void**)&factory));
}

TEST_F(RemoteTest, AnEndpointDescribesItsProcess)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    EndpointDescription description;
    ASSERT_EQ(S_OK, DescribeEndpoint(endpoint, &description));
    EXPECT_EQ((uint32_t)server.Pid(), description.pid);
    EXPECT_NE(0u, description.startTime);
    ASSERT_EQ(3u, description.classes.size());
    EXPECT_TRUE(description.classes[0] == CLSID_TestWidget);
    EXPECT_TRUE(description.classes[1] == CLSID_TestCaller);
    EXPECT_TRUE(description.classes[2] == CLSID_TestEcho);
    EXPECT_GE(description.connections, 1u);
}

TEST_F(RemoteTest, EndpointsOfDeadProcessesAreRemovedFromTheList)
{
    std::string own;
    ASSERT_EQ(S_OK, LocalEndpoint(&own));
    // A child that is gone by now leaves its pid unused for a while.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    std::string stale = ProcessFolder() + "/endpoint-" + std::to_string(dead) + "-12345";
    close(open(stale.c_str(), O_CREAT | O_WRONLY, 0600));
    auto listed = ListEndpoints();
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), own));
    EXPECT_EQ(listed.end(), std::find(listed.begin(), listed.end(), stale));
    EXPECT_FALSE(std::filesystem::exists(stale));
}

// A raw socket to an endpoint, for what no well-behaved process sends.
int Dial(const std::string& endpoint)
{
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
    if (connect(socket, (sockaddr*)&address, sizeof address) != 0) {
        close(socket);
        return -1;
    }
    timeval patience{kPatience / 1000, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return socket;
}

// True when the other end closes the socket (after anything it sent first); a close that leaves
// our bytes unread arrives as a reset.
bool ClosedByPeer(int socket)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got == 0) return true;
        if (got < 0) return errno == ECONNRESET;
    }
}

std::vector<uint8_t> Bytes(const Frame& frame) { return EncodeFrame(frame); }

// A hello as this process: a peer may name only itself.
std::vector<uint8_t> Hello()
{
    Frame hello;
    hello.kind = FrameKind::Hello;
    hello.pid = (uint32_t)getpid();
    EndpointPath(&hello.endpoint);
    return Bytes(hello);
}

size_t Threads(pid_t pid)
{
    auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task");
    return (size_t)std::distance(tasks, std::filesystem::directory_iterator());
}

TEST_F(RemoteTest, TheServingApartmentReadsItsConnectionsItself)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    EndpointDescription description;
    ASSERT_EQ(S_OK, DescribeEndpoint(endpoint, &description));
    size_t before = Threads(server.Pid());
    std::vector<int> sockets;
    auto hello = Hello();
    for (int i = 0; i < 4; ++i) {
        int socket = Dial(endpoint);
        ASSERT_GE(socket, 0);
        send(socket, hello.data(), hello.size(), MSG_NOSIGNAL);
        sockets.push_back(socket);
    }
    EXPECT_TRUE(Eventually([&] {
        return SUCCEEDED(DescribeEndpoint(endpoint, &description)) && description.connections == 5u;
    }));
    // No thread per connection: the apartment's one poll covers them all.
    EXPECT_EQ(before, Threads(server.Pid()));
    for (int socket : sockets) close(socket);
}

TEST_F(RemoteTest, AMalformedFrameClosesItsConnectionOnly)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));

    auto patched = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
        std::copy(with.begin(), with.end(), bytes.begin() + (ptrdiff_t)at);
        return bytes;
    };
    Frame request;
    request.kind = FrameKind::Request;
    Frame reply;
    reply.kind = FrameKind::Reply;
    reply.callId = 77;
    std::vector<uint8_t> hello = Hello();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"wrong magic", patched(hello, 0, {'X'})},
        {"unknown version", patched(hello, 4, {9, 0})},
        {"unknown kind", patched(hello, 6, {99, 0})},
        {"reserved bits set", patched(hello, 12, {1})},
        {"body over the limit", patched(hello, 8, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"body shorter than its fields", patched(hello, 8, {2, 0, 0, 0})},
        {"a call before the hello", Bytes(request)},
        {"a reply nobody asked for", [&] {
             auto bytes = Hello();
             auto more = Bytes(reply);
             bytes.insert(bytes.end(), more.begin(), more.end());
             return bytes;
         }()},
        {"a second hello", [&] {
             auto bytes = Hello();
             bytes.insert(bytes.end(), hello.begin(), hello.end());
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int socket = Dial(endpoint);
        ASSERT_GE(socket, 0);
        ASSERT_EQ((ssize_t)c.bytes.size(), send(socket, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
        EXPECT_TRUE(ClosedByPeer(socket));
        close(socket);
    }
    // Everyone else is still served.
    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    widget->Release();
}

// Runs `body` in a child that has become another user; its exit status is the result.
template <class Body>
int AsAnotherUser(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(RemoteTest, ConnectionsFromAnotherUserAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    // Let the other user reach the socket at all, so that the peer check is what stops it.
    chmod(m_folder.path().c_str(), 0755);
    chmod(endpoint.c_str(), 0666);
    int refused = AsAnotherUser([&] {
        int socket = Dial(endpoint);
        if (socket < 0) return 2;
        auto hello = Hello();
        send(socket, hello.data(), hello.size(), MSG_NOSIGNAL);
        char byte;
        // Closed without a word: not even the server's hello.
        ssize_t got = recv(socket, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 1;
    });
    EXPECT_EQ(0, refused);
}

TEST_F(RemoteTest, AnEndpointOfAnotherUserIsNotCalled)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    tarn::fixture::TempDir open;
    chmod(open.path().c_str(), 0777);
    std::string path = open.path() + "/endpoint-1-1";
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (bind(socket, (sockaddr*)&address, sizeof address) != 0 || listen(socket, 4) != 0) _exit(91);
        chmod(path.c_str(), 0666);
        (void)!write(ready[1], "r", 1);
        for (;;) {
            int accepted = accept(socket, nullptr, nullptr);
            if (accepted < 0) _exit(0);
            auto hello = Hello();
            send(accepted, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    EndpointDescription description;
    EXPECT_EQ(E_ACCESSDENIED, DescribeEndpoint(path, &description));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

namespace {

// Cancels the call that `thread` is about to wait in, as soon as it waits; the result of the
// CoCancelCall that found it.
class Canceller {
public:
    Canceller(DWORD thread, ULONG seconds)
        : m_thread([this, thread, seconds] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
              HRESULT hr;
              while ((hr = CoCancelCall(thread, seconds)) == RPC_E_CALL_COMPLETE &&
                     std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              m_result = hr;
          }) {}
    ~Canceller()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    HRESULT Result()
    {
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<HRESULT> m_result{E_FAIL};
    std::thread m_thread;
};

// Runs this thread's queue until `done` holds, within the patience.
template <class Condition>
bool PumpUntil(Condition done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    MSG message;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Resumes a stopped process however the test ends.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t stopped) : pid(stopped) { kill(pid, SIGSTOP); }
    ~Stopped() { kill(pid, SIGCONT); }
};

}  // namespace

// A thread that waits for a stopped peer can have its wait cut short from another thread, at
// once or after a timeout, once it has enabled cancellation (which counts).
TEST_F(RemoteTest, CoCancelCallEndsAWaitForAStoppedPeer)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    const DWORD me = GetCurrentThreadId();
    EXPECT_EQ(CO_E_CANCEL_DISABLED, CoCancelCall(me, 0)) << "not enabled";
    EXPECT_EQ(CO_E_CANCEL_DISABLED, CoDisableCallCancellation(nullptr));
    ASSERT_EQ(S_OK, CoEnableCallCancellation(nullptr));
    ASSERT_EQ(S_OK, CoEnableCallCancellation(nullptr));
    ASSERT_EQ(S_OK, CoDisableCallCancellation(nullptr));
    EXPECT_EQ(RPC_E_CALL_COMPLETE, CoCancelCall(me, 0)) << "enabled once more than disabled, and no call";
    {
        Stopped stopped(server.Pid());
        for (ULONG seconds : {0u, 1u}) {
            SCOPED_TRACE(seconds);
            Canceller canceller(me, seconds);
            const auto began = std::chrono::steady_clock::now();
            DWORD thread = 0;
            EXPECT_EQ(RPC_E_CALL_CANCELED, widget->get_CallThread(&thread));
            const auto took = std::chrono::steady_clock::now() - began;
            EXPECT_EQ(S_OK, canceller.Result());
            EXPECT_GE(took, std::chrono::seconds(seconds)) << "a timeout lets the callee finish first";
            EXPECT_LT(took, std::chrono::seconds(seconds + 2));
        }
    }
    // The late replies are discarded; the connection goes on serving calls.
    DWORD thread = 0;
    EXPECT_EQ(S_OK, widget->get_CallThread(&thread));
    EXPECT_EQ(S_OK, CoDisableCallCancellation(nullptr));
    EXPECT_EQ(CO_E_CANCEL_DISABLED, CoCancelCall(me, 0));
    widget->Release();
}

// The late reply of a cancelled call carries a reference (here to an object of ours that the
// peer holds); it is taken and let go, so the peer's hold on it ends.
TEST_F(RemoteTest, TheReferencesOfALateReplyAreReleased)
{
    Peer server(m_folder.path(), ":memory:", {"serve"});
    std::string endpoint = Serve(server);
    ITestWidget* widget = nullptr;
    ASSERT_EQ(S_OK, RemoteWidget(endpoint, &widget));
    CountedObject mine;
    ASSERT_EQ(S_OK, widget->put_Item(&mine));
    ASSERT_EQ(S_OK, CoEnableCallCancellation(nullptr));
    IUnknown* item = nullptr;
    {
        Stopped stopped(server.Pid());
        Canceller canceller(GetCurrentThreadId(), 0);
        EXPECT_EQ(RPC_E_CALL_CANCELED, widget->get_Item(&item));
        EXPECT_EQ(S_OK, canceller.Result());
    }
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(S_OK, CoDisableCallCancellation(nullptr));
    // Once the peer lets go of our object too, nothing of it is held any more.
    EXPECT_EQ(S_OK, widget->put_Item(nullptr));
    widget->Release();
    EXPECT_TRUE(PumpUntil([&] { return mine.Held() == 0; })) << mine.Held() << " still held";
}
