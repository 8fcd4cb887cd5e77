// What a connection does for the objects it serves when their peers misbehave or leave: the
// objects' own code never runs under the runtime's locks, and one peer never holds up the others.
// The peers are raw sockets of this process (tests/remote/raw_peer.h) against an apartment
// thread of its own that publishes a class object and serves what its endpoint accepts.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/base/faults.h"
#include "platform/posix/com/activation/deadlines.h"
#include "platform/posix/com/remote/connection.h"
#include "platform/posix/com/remote/endpoint.h"
#include "platform/posix/com/remote/free_threaded_workers.h"
#include "platform/system.h"
#include "tests/com/widget.h"
#include "tests/remote/peer_process.h"
#include "tests/remote/raw_peer.h"
#include "tests/support/class_factory.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace raw_peer;

// A class object whose every release reaches back into the runtime, as an object's code may: a
// release under one of the runtime's locks ends the test build's process (the lock-order check).
class Reentrant final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override { return QueryClassFactory(this, riid, object); }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        (void)tarn::com::remote::ConnectionCount();
        ++m_releases;
        return --m_references;  // the test owns it
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    ULONG References() const { return m_references; }
    unsigned Releases() const { return m_releases; }

private:
    std::atomic<ULONG> m_references{1};
    std::atomic<unsigned> m_releases{0};
};

// A class object whose CreateInstance waits at a gate until the test opens it (or the patience
// runs out), counting the callers inside.
class Gate final : public IClassFactory {
public:
    Gate() : m_open(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { CloseHandle(m_open); }
    HRESULT QueryInterface(REFIID riid, void** object) override { return QueryClassFactory(this, riid, object); }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override { return --m_references; }  // the test owns it
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override
    {
        if (object) *object = nullptr;
        ++m_inside;
        WaitForSingleObject(m_open, kPatience);
        return E_NOTIMPL;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    void Open() { SetEvent(m_open); }
    unsigned Inside() const { return m_inside; }
    ULONG References() const { return m_references; }

private:
    HANDLE m_open;
    std::atomic<ULONG> m_references{1};
    std::atomic<unsigned> m_inside{0};
};

// A single-threaded apartment on a thread of its own: it publishes `factory` under the widget's
// class and serves what this process's endpoint accepts until it is stopped.
class Publisher {
public:
    explicit Publisher(IClassFactory* factory)
        : m_factory(factory), m_ready(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        m_thread = CreateThread(nullptr, 0, Run, this, 0, &m_threadId);
        WaitForSingleObject(m_ready, kPatience);
    }
    ~Publisher()
    {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, kPatience);
        CloseHandle(m_thread);
        CloseHandle(m_ready);
    }
    const std::string& Endpoint() const { return m_endpoint; }

private:
    static DWORD WINAPI Run(LPVOID parameter)
    {
        auto* self = static_cast<Publisher*>(parameter);
        CoInitialize(nullptr);
        DWORD cookie = 0;
        if (SUCCEEDED(CoRegisterClassObject(CLSID_TestWidget, self->m_factory, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie)))
            tarn::com::remote::LocalEndpoint(&self->m_endpoint);
        SetEvent(self->m_ready);
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
        if (cookie) CoRevokeClassObject(cookie);
        CoUninitialize();
        return 0;
    }

    IClassFactory* m_factory;
    HANDLE m_ready;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    std::string m_endpoint;
};

// This process's connection from its raw peer, once the peer's hello has made it one.
std::shared_ptr<tarn::com::remote::Connection> Accepted()
{
    std::shared_ptr<tarn::com::remote::Connection> found;
    Eventually([&] { return (found = tarn::com::remote::ExistingConnectionTo(OwnEndpoint())) != nullptr; });
    return found;
}

bool Gone()
{
    return Eventually([] { return tarn::com::remote::ExistingConnectionTo(OwnEndpoint()) == nullptr; });
}

// This process listens in a runtime folder of the test's own, which goes with the test: the
// next test that asks for its endpoint is given a fresh one where it looks.
class InItsOwnFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        const char* before = getenv("TARN_RUNTIME_DIR");
        if (before) m_before = before;
        setenv("TARN_RUNTIME_DIR", m_folder.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_before.empty()) unsetenv("TARN_RUNTIME_DIR");
        else setenv("TARN_RUNTIME_DIR", m_before.c_str(), 1);
    }

private:
    tarn::fixture::TempDir m_folder;
    std::string m_before;
};

class ObjectCode : public InItsOwnFolder {};

TEST_F(ObjectCode, AProxyHeldForAPeerThatLeftGoesAfterTheLock)
{
    Reentrant probe;
    Publisher publisher(&probe);
    ASSERT_FALSE(publisher.Endpoint().empty());
    std::shared_ptr<tarn::com::remote::Connection> link;
    {
        RawPeer rogue(publisher.Endpoint());
        ASSERT_TRUE(rogue.Connected());
        ASSERT_TRUE(link = Accepted());
    }
    ASSERT_TRUE(Gone());
    ULONG before = probe.References();
    probe.AddRef();
    EXPECT_EQ(0u, link->Hold(&probe));
    EXPECT_EQ(before, probe.References());
}

TEST_F(ObjectCode, TheLocksOfAPeerThatLeftGoAfterTheLockWhenItsApartmentTakesNoMoreWork)
{
    Reentrant probe;
    {
        Publisher publisher(&probe);
        ASSERT_FALSE(publisher.Endpoint().empty());
        tarn::faults::Scope faults;
        unsigned before = 0;
        {
            RawPeer rogue(publisher.Endpoint());
            Record factory;
            ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
            Reply reply;
            ASSERT_EQ(S_OK, rogue.Call(factory.apartment, factory.object, IID_IClassFactory, 4, Words({TRUE}), &reply));
            ASSERT_EQ(S_OK, reply.result);
            // The undoing of the peer's lock finds no way onto the apartment's thread: only the
            // ledger's own reference on the class object is left to let go.
            before = probe.Releases();
            tarn::faults::FailNext(tarn::faults::Point::PostTask, 0);
        }
        EXPECT_TRUE(Eventually([&] { return probe.Releases() > before; }));
    }
    EXPECT_EQ(1u, probe.References());
}

class Listening : public InItsOwnFolder {
protected:
    static std::set<std::string> Threads()
    {
        std::set<std::string> ids;
        for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
        return ids;
    }
};

// A process whose socket was taken away listens anew; the thread that accepted on the old socket
// ends with it instead of spinning on it for the rest of the process. Only the threads that came
// after the test began are counted: those of earlier tests may end meanwhile, or not.
TEST_F(Listening, ListeningAnewEndsTheThreadOfTheOldSocket)
{
    const std::set<std::string> before = Threads();
    auto added = [&] {
        size_t count = 0;
        for (const std::string& id : Threads()) count += before.count(id) ? 0 : 1;
        return count;
    };
    std::string path;
    ASSERT_EQ(S_OK, tarn::com::remote::LocalEndpoint(&path));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, unlink(path.c_str()));
        ASSERT_EQ(S_OK, tarn::com::remote::LocalEndpoint(&path));
    }
    // The last socket's accepting thread.
    EXPECT_TRUE(Eventually([&] { return added() == 1; })) << added() << " threads more than before";
}

// Whether the endpoint says hello to a new raw peer within the time a peer gives it.
bool Greets(const std::string& endpoint)
{
    RawPeer peer(endpoint);
    bool greeted = false;
    const auto limit = (int)tarn::com::activation::CurrentDeadlines().helloMs;
    peer.Drain(limit, [&](Frame& frame) { greeted = greeted || frame.kind == FrameKind::Hello; }, [&] { return greeted; });
    return greeted;
}

// An apartment's thread takes the connections while it waits; whatever it does instead, a new
// peer is still greeted in time, or it would take the process for one that is going.
TEST_F(Listening, ANewPeerIsGreetedInTimeWhateverTheThreadThatTakesConnectionsDoes)
{
    struct Case {
        const char* what;
        std::function<void(const std::function<void(const std::string&)>&)> around;
    } cases[] = {
        {"waits for messages",
         [](auto check) {
             Reentrant probe;
             Publisher publisher(&probe);
             check(publisher.Endpoint());
         }},
        {"runs a call that does not wait in the queue",
         [](auto check) {
             Gate gate;
             Publisher publisher(&gate);
             RawPeer caller(publisher.Endpoint());
             Record factory;
             ASSERT_EQ(S_OK, caller.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
             std::vector<uint8_t> create;
             Append(&create, IID_IUnknown);
             auto wanted = Words({1});
             create.insert(create.end(), wanted.begin(), wanted.end());
             caller.Request(factory.apartment, factory.object, IID_IClassFactory, 3, create);
             ASSERT_TRUE(Eventually([&] { return gate.Inside() == 1; }));
             check(publisher.Endpoint());
             gate.Open();
         }},
        {"has ended",
         [](auto check) {
             std::string endpoint;
             {
                 Reentrant probe;
                 Publisher publisher(&probe);
                 endpoint = publisher.Endpoint();
             }
             check(endpoint);
         }},
        {"never waits",
         [](auto check) {
             HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
             std::string endpoint;
             std::thread apartment([&] {
                 CoInitialize(nullptr);
                 tarn::com::remote::LocalEndpoint(&endpoint);
                 SetEvent(ready);
                 WaitForSingleObject(done, kPatience);
                 CoUninitialize();
             });
             WaitForSingleObject(ready, kPatience);
             check(endpoint);
             SetEvent(done);
             apartment.join();
             CloseHandle(ready);
             CloseHandle(done);
         }},
    };
    for (const Case& c : cases) {
        c.around([&](const std::string& endpoint) { EXPECT_TRUE(Greets(endpoint)) << c.what; });
    }
}

// A peer that brings its first request with its hello gets our hello and the reply in one send:
// the reply wakes it once. Had the hello gone alone, the second send would fail here and the
// connection would close before the reply. The accepting thread may take a new endpoint's first
// connection, or cover for the serving thread, and then says hello at once: so one peer comes
// first, then a few tries, of which one suffices.
TEST_F(Listening, OurHelloLeavesWithTheReplyToARequestThatCameWithThePeersHello)
{
    Reentrant probe;
    Publisher publisher(&probe);
    ASSERT_TRUE(Greets(publisher.Endpoint()));
    bool together = false;
    for (int attempt = 0; attempt < 5 && !together; ++attempt) {
        tarn::faults::Scope faults;
        RawPeer peer(publisher.Endpoint(), false);
        tarn::faults::FailNext(tarn::faults::Point::send, EPIPE, 1);
        const uint64_t call = peer.HelloWithActivation(kActivateLocalServer, CLSID_TestWidget, IID_IClassFactory);
        ASSERT_NE(0u, call);
        bool greeted = false;
        Frame reply;
        together = peer.Await(call, &reply, [&](Frame& frame) { greeted = greeted || frame.kind == FrameKind::Hello; }) &&
                   greeted && reply.delivered == S_OK && reply.reply.result == S_OK;
    }
    EXPECT_TRUE(together);
}

// Our hello waits for the reply only while the thread that owes it is not long busy: a first
// request that runs longer than a peer gives us to say hello still has it said in time.
TEST_F(Listening, APeerWhoseFirstRequestRunsLongIsGreetedInTime)
{
    Gate gate;
    Publisher publisher(&gate);
    // The serving thread takes this peer in, not the accepting thread (see above).
    ASSERT_TRUE(Greets(publisher.Endpoint()));
    RawPeer peer(publisher.Endpoint(), false);
    const uint64_t call = peer.HelloWithActivation(kCreateLocalServerInstance, CLSID_TestWidget, IID_IUnknown);
    ASSERT_NE(0u, call);
    ASSERT_TRUE(Eventually([&] { return gate.Inside() == 1; }));
    bool greeted = false, answered = false;
    const auto limit = (int)tarn::com::activation::CurrentDeadlines().helloMs;
    peer.Drain(
        limit,
        [&](Frame& frame) {
            greeted = greeted || frame.kind == FrameKind::Hello;
            answered = answered || frame.kind == FrameKind::Reply;
        },
        [&] { return greeted; });
    EXPECT_TRUE(greeted);
    EXPECT_FALSE(answered);
    gate.Open();
    Frame reply;
    ASSERT_TRUE(peer.Await(call, &reply));
    EXPECT_EQ(E_NOTIMPL, reply.reply.result);
}

class ReaderThreads : public InItsOwnFolder {
protected:
    static double CpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }
};

// A connection made by a thread with no apartment is read by a thread of its own, which sleeps
// until its peer sends: a socket left non-blocking from connecting would have it spin instead.
TEST_F(ReaderThreads, AConnectionMadeOutsideAnApartmentWaitsForItsPeerWithoutSpinning)
{
    Reentrant probe;
    Publisher publisher(&probe);
    ASSERT_FALSE(publisher.Endpoint().empty());
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        HRESULT hr = E_FAIL;
        auto link = tarn::com::remote::ConnectionTo(publisher.Endpoint(), &hr);
        ASSERT_TRUE(link) << std::hex << hr;
        tarn::com::remote::EndpointDescription about;
        ASSERT_EQ(S_OK, link->Describe(&about));
        ASSERT_EQ((uint32_t)getpid(), about.pid);
        const double before = CpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // A spinning reader takes a whole processor for the wait; a sleeping one next to nothing.
        EXPECT_LT(CpuMs() - before, 200.0);
        link->Drop();
    }
    CoUninitialize();
}

class FreeThreadedRequests : public InItsOwnFolder {};

TEST_F(FreeThreadedRequests, PastTheWorkersAndTheirBacklogARequestIsAskedToComeBackLater)
{
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    Gate gate;
    DWORD cookie = 0;
    // However the test ends, nothing is left waiting at the gate or registered with it.
    struct Cleanup {
        Gate& gate;
        DWORD& cookie;
        ~Cleanup()
        {
            gate.Open();
            if (cookie) CoRevokeClassObject(cookie);
            Eventually([&] { return gate.References() == 1; });
            CoUninitialize();
        }
    } cleanup{gate, cookie};
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_TestWidget, &gate, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    std::string endpoint;
    ASSERT_EQ(S_OK, tarn::com::remote::LocalEndpoint(&endpoint));
    {
        RawPeer rogue(endpoint);
        Record factory;
        ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
        ASSERT_EQ(kFreeThreaded, factory.apartment);
        // The activation ran on a worker, which frees its place a little after its answer.
        ASSERT_TRUE(Eventually([] { return tarn::com::remote::FreeThreadedUnfinished() == 0; }));
        std::vector<uint8_t> create;
        Append(&create, IID_IUnknown);
        auto wanted = Words({1});
        create.insert(create.end(), wanted.begin(), wanted.end());
        using tarn::com::remote::kFreeThreadedBacklog;
        using tarn::com::remote::kFreeThreadedWorkers;
        std::set<uint64_t> waiting;
        for (unsigned i = 0; i < kFreeThreadedWorkers + kFreeThreadedBacklog; ++i)
            waiting.insert(rogue.Request(factory.apartment, factory.object, IID_IClassFactory, 3, create));
        EXPECT_TRUE(Eventually([&] { return gate.Inside() == kFreeThreadedWorkers; }));

        Frame refused;
        ASSERT_TRUE(rogue.Await(rogue.Request(factory.apartment, factory.object, IID_IClassFactory, 3, create), &refused));
        EXPECT_EQ(RPC_E_SERVERCALL_RETRYLATER, refused.delivered);
        EXPECT_EQ(kFreeThreadedWorkers, gate.Inside());

        // Every request that found room runs, and is answered.
        gate.Open();
        Frame reply;
        while (!waiting.empty() && rogue.Next(&reply)) {
            if (reply.kind != FrameKind::Reply) continue;
            EXPECT_EQ(1u, waiting.erase(reply.callId));
            EXPECT_EQ(S_OK, reply.delivered);
            EXPECT_EQ(E_NOTIMPL, reply.reply.result);
        }
        EXPECT_TRUE(waiting.empty());
    }
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
    cookie = 0;
    // The rogue's references go when its connection's reader sees it gone.
    EXPECT_TRUE(Eventually([&] { return gate.References() == 1; }));
}

class PeersThatDoNotRead : public InItsOwnFolder {};

// Sends requests for an object that is not there, each answered at once, as fast as the socket
// takes them, and never reads: true once the other end closes the connection within the patience.
bool FloodUntilDropped(RawPeer& rogue)
{
    Frame frame;
    frame.kind = FrameKind::Request;
    frame.request.apartment = 2;
    frame.request.object = 0xDEAD;
    frame.request.iid = IID_IUnknown;
    std::vector<uint8_t> batch;
    for (unsigned i = 0; i < 1000; ++i) {
        frame.callId = i + 1;
        auto bytes = EncodeFrame(frame);
        batch.insert(batch.end(), bytes.begin(), bytes.end());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    size_t at = 0;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd room{rogue.Socket(), POLLOUT, 0};
        if (left.count() <= 0 || poll(&room, 1, (int)left.count()) <= 0) return false;
        ssize_t sent = send(rogue.Socket(), batch.data() + at, batch.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent < 0) return errno == EPIPE || errno == ECONNRESET;
        at = (at + (size_t)sent) % batch.size();
    }
}

TEST_F(PeersThatDoNotRead, APeerThatNeverReadsIsDroppedPastItsOutboxAndTheOthersAreServed)
{
    Reentrant probe;
    {
        Publisher publisher(&probe);
        ASSERT_FALSE(publisher.Endpoint().empty());
        const ULONG published = probe.References();
        {
            RawPeer honest(publisher.Endpoint());
            Record factory;
            ASSERT_EQ(S_OK, honest.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
            {
                RawPeer rogue(publisher.Endpoint());
                ASSERT_EQ(S_OK, rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory));
                // Its answers fill its socket, then its outbox on the server's apartment thread,
                // which never waits for it.
                EXPECT_TRUE(FloodUntilDropped(rogue));
            }
            Record again;
            EXPECT_EQ(S_OK, honest.Activate(CLSID_TestWidget, IID_IClassFactory, &again));
        }
        // With both of this process's connections gone, what they held is given back.
        EXPECT_TRUE(Eventually([&] { return probe.References() == published; }));
    }
    EXPECT_EQ(1u, probe.References());
}

class UnfinishedFrames : public InItsOwnFolder {};

// A request as large as a frame may be, and as such requests for no object are answered at once.
std::vector<uint8_t> LargeRequest(uint64_t callId)
{
    Frame frame;
    frame.kind = FrameKind::Request;
    frame.callId = callId;
    frame.request.apartment = 2;
    frame.request.object = 0xDEAD;
    frame.request.iid = IID_IUnknown;
    frame.request.arguments.assign(tarn::com::remote::kMaxBufferedInput / 2 - 64 * 1024, 0x5A);
    return EncodeFrame(frame);
}

TEST_F(UnfinishedFrames, APeerWhoseFrameWouldTakeTheProcessPastItsInputCapIsDroppedAndTheOthersKeepTheirs)
{
    Reentrant probe;
    Publisher publisher(&probe);
    ASSERT_FALSE(publisher.Endpoint().empty());
    // Two peers hold all but the last byte of a frame each: just under the cap together.
    auto frame = LargeRequest(1);
    std::vector<uint8_t> most(frame.begin(), frame.end() - 1), last(frame.end() - 1, frame.end());
    RawPeer first(publisher.Endpoint()), second(publisher.Endpoint());
    ASSERT_TRUE(first.SendBytes(most));
    ASSERT_TRUE(second.SendBytes(most));
    // Sent is not yet read: the last of each may still wait in its socket, and the third's
    // bytes must not be read before them.
    ASSERT_TRUE(Eventually([&] { return tarn::com::remote::BufferedInputBytes() == 2 * most.size(); }));
    {
        // A third would go past it: it is dropped, whatever it goes on sending.
        RawPeer third(publisher.Endpoint());
        third.SendBytes(most);
        EXPECT_TRUE(third.ClosedByPeer());
    }
    // The others' frames were kept whole: finished, they are answered.
    for (RawPeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->SendBytes(last));
        Frame reply;
        ASSERT_TRUE(peer->Await(1, &reply));
        EXPECT_EQ(RPC_E_DISCONNECTED, reply.delivered);
    }
}

class FailingServices : public InItsOwnFolder {
protected:
    const std::string& Folder() const { return m_own.path(); }

private:
    tarn::fixture::TempDir m_own;
};

// Each service that connections use fails at its next call, planned on the path where the
// runtime meets it: the caller gets the error the runtime names, and nothing is left waiting.
TEST_F(FailingServices, EachFailureReachesItsCallerThroughTheConnection)
{
    using tarn::com::remote::Connection;
    using tarn::com::remote::ConnectionTo;
    using tarn::faults::Point;
    // Only this process plans failures, so the server is another one.
    Peer server(Folder(), ":memory:", {"serve"});
    const std::string endpoint = server.Expect("endpoint");
    ASSERT_FALSE(endpoint.empty());
    // A connection from this thread, which has no apartment: a reader thread serves it.
    auto greeted = [&](HRESULT* hr) {
        auto link = ConnectionTo(endpoint, hr);
        if (link && FAILED(*hr = link->AwaitHello(kPatience))) link = nullptr;
        return link;
    };
    auto connectWith = [&](const std::function<void()>& plan) {
        plan();
        HRESULT hr = S_OK;
        auto link = ConnectionTo(endpoint, &hr);
        return link ? S_OK : hr;
    };
    auto describeWith = [&](const std::function<void()>& plan) {
        HRESULT hr = S_OK;
        auto link = greeted(&hr);
        if (!link) return hr;
        plan();
        tarn::com::remote::EndpointDescription about;
        return link->Describe(&about);
    };
    // A request to an object of a single-threaded apartment of this process.
    auto postWith = [&](const std::function<void()>& plan) {
        Reentrant probe;
        Publisher publisher(&probe);
        RawPeer rogue(publisher.Endpoint());
        Record factory;
        HRESULT hr = rogue.Activate(CLSID_TestWidget, IID_IClassFactory, &factory);
        if (FAILED(hr)) return hr;
        plan();
        Reply reply;
        return rogue.Call(factory.apartment, factory.object, IID_IClassFactory, 4, Words({TRUE}), &reply);
    };
    struct Case {
        const char* what;
        Point point;
        uint32_t code;
        std::function<HRESULT(const std::function<void()>&)> run;
        HRESULT expected;
    } cases[] = {
        {"refused connect", Point::connect, ECONNREFUSED, connectWith, HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED)},
        {"denied connect", Point::connect, EACCES, connectWith, E_ACCESSDENIED},
        {"no reader thread", Point::CreateThread, ERROR_NOT_ENOUGH_MEMORY, connectWith, RPC_E_DISCONNECTED},
        {"broken send", Point::send, EPIPE, describeWith, RPC_E_DISCONNECTED},
        {"reset recv", Point::recv, ECONNRESET, describeWith, RPC_E_DISCONNECTED},
        {"no room in the apartment's queue", Point::PostTask, 0, postWith, RPC_E_DISCONNECTED},
    };
    for (const Case& c : cases) {
        tarn::faults::Scope faults;
        auto plan = [&] { tarn::faults::FailNext(c.point, c.code); };
        EXPECT_EQ(c.expected, c.run(plan)) << c.what;
        // The connection that met the failure is gone; the next case starts afresh.
        tarn::faults::Reset();
        EXPECT_TRUE(Eventually([&] {
            auto link = tarn::com::remote::ExistingConnectionTo(endpoint);
            if (link) link->Drop();
            return link == nullptr;
        })) << c.what;
    }
    // And the server still serves this process.
    HRESULT hr = S_OK;
    auto link = greeted(&hr);
    ASSERT_TRUE(link) << hr;
    tarn::com::remote::EndpointDescription about;
    EXPECT_EQ(S_OK, link->Describe(&about));
    link->Drop();
}

}  // namespace
