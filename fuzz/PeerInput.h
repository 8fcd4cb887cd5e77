// One fuzz input: a hostile peer and an honest client, both speaking frames over real sockets to
// the Launch class object served on a thread of this process, the way the server serves it.
// The input is a script of steps; the honest client's steps are well-formed and balanced, and
// the harness knows what it holds. After each honest step and at the end of the input the
// server must still serve it: its Launch reference works, and the module's lock count is at
// least the honest client's own locks, plus one while it holds Launch. When both have left, the
// server is back where it began. A broken rule ends the process with a message (abort).
// Also what every kept input replays in the unit tests.
//
// The first byte: bit 0 makes the honest client give back what it holds before it leaves
// (otherwise it just disconnects). Then steps until the input ends (a missing byte reads as 0):
// an op byte whose bits 0-3 are 15 is the honest client's (the next byte chooses which,
// Honest::Step); any other is the hostile peer's (Hostile::Step: bits 0-3 choose the step, bit 7
// makes its request one that wants no reply, and the step reads the bytes it needs after it).
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/apartment.h"
#include "com/remote/connection.h"
#include "kernel/thread_queue.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/owners.h"
#include "server/ClassTable.h"
#include "server/ExeModule.h"
#include "tests/remote/raw_peer.h"

namespace peer_input {

using namespace raw_peer;

// The harness's verdict on the server.
[[noreturn]] inline void Broken(const char* what, HRESULT result = S_OK)
{
    if (result == S_OK) fprintf(stderr, "peer input: the server broke a rule: %s\n", what);
    else fprintf(stderr, "peer input: the server broke a rule: %s (0x%08X)\n", what, (unsigned)result);
    fflush(stderr);
    abort();
}

// Launch's dual interface: IDispatch's slots, then the property's get and put.
constexpr uint32_t kGetLauncher = 7, kPutLauncher = 8;
constexpr uint32_t kCreateInstance = 3, kLockServer = 4;
constexpr HRESULT kNothingStored = 0x800A0001;

// The server: the Launch class object published from a single-threaded apartment of its own
// thread, a module of its own, and the type library registered.
struct Server {
    std::thread thread;
    DWORD threadId = 0;
    uint32_t apartment = 0;
    std::string endpoint;
    CExeModule* module = nullptr;
    IClassFactory* factory = nullptr;  // the class object itself; its references hold no lock
};

inline Server* g_server = nullptr;

inline HRESULT RegisterLaunchLibrary()
{
    const std::string path = TARN_TYPELIB_FILE;
    const std::u16string wide(path.begin(), path.end());
    tarn::ComRef<ITypeLib> library;
    HRESULT hr = LoadTypeLib(wide.c_str(), library.Receive());
    if (FAILED(hr)) return hr;
    return RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(wide.c_str()), nullptr);
}

inline void Serve(Server* server, std::function<void(HRESULT)> ready)
{
    HRESULT hr = CoInitialize(nullptr);
    server->module = new CExeModule;
    server->module->InitModule(ClassTable, nullptr, &LIBID_TARNLAUNCHERLib);
    server->module->m_dwMainThreadId = GetCurrentThreadId();
    server->threadId = GetCurrentThreadId();
    server->apartment = tarn::com::CurrentApartmentId();
    if (SUCCEEDED(hr)) hr = RegisterLaunchLibrary();
    if (SUCCEEDED(hr)) hr = server->module->PublishClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    if (SUCCEEDED(hr)) hr = tarn::com::remote::LocalEndpoint(&server->endpoint);
    if (SUCCEEDED(hr))
        hr = CoGetClassObject(CLSID_Launch, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void**>(&server->factory));
    ready(hr);
    MSG message;
    while (SUCCEEDED(hr) && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    if (server->factory) server->factory->Release();
    server->module->WithdrawClassObjects();
    server->module->TermModule();
    delete server->module;
    CoUninitialize();
}

// Runs `work` on the server's thread (in its loop or inside one of its waits) and waits for it.
inline void OnServer(const std::function<void()>& work)
{
    struct Done {
        std::mutex lock;
        std::condition_variable ran;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    bool posted = tarn::kernel::PostTask(g_server->threadId, [done, work](bool run) {
        if (run) work();
        std::lock_guard<std::mutex> guard(done->lock);
        done->done = true;
        done->ran.notify_all();
    });
    if (!posted) Broken("its thread takes no more work");
    std::unique_lock<std::mutex> held(done->lock);
    if (!done->ran.wait_for(held, std::chrono::milliseconds(kPatience), [&] { return done->done; }))
        Broken("its thread did not get to a task within the patience");
}

inline LONG Locks() { return g_server->module->m_lockCount.load(); }

inline bool Exported(uint64_t object)
{
    auto apartment = tarn::com::FindApartment(g_server->apartment);
    return apartment && apartment->stubs.Has(object);
}

// The peers' endpoint names: this process's own name, in folders where nothing listens, so that
// each peer keeps a ledger of its own.
inline std::string PeerEndpoint(const std::string& who)
{
    const std::string& own = g_server->endpoint;
    return "/nonexistent/tarn-peer-" + who + own.substr(own.rfind('/'));
}

// Once per process: the server's thread, from then on serving.
inline void SetUpPeerInputs()
{
    if (g_server) return;
    if (!getenv("TARN_RUNTIME_DIR")) Broken("no TARN_RUNTIME_DIR to publish in");
    signal(SIGPIPE, SIG_IGN);
    auto* server = new Server;
    std::mutex lock;
    std::condition_variable started;
    bool known = false;
    HRESULT result = E_FAIL;
    server->thread = std::thread(Serve, server, [&](HRESULT hr) {
        std::lock_guard<std::mutex> guard(lock);
        result = hr;
        known = true;
        started.notify_all();
    });
    std::unique_lock<std::mutex> held(lock);
    started.wait(held, [&] { return known; });
    if (FAILED(result)) {
        fprintf(stderr, "peer input: the server did not start: 0x%08X\n", (unsigned)result);
        abort();
    }
    g_server = server;
}

// Ends the server's thread (for the unit tests, whose process goes on).
inline void TearDownPeerInputs()
{
    if (!g_server) return;
    PostThreadMessageA(g_server->threadId, WM_QUIT, 0, 0);
    g_server->thread.join();
    delete g_server;
    g_server = nullptr;
}

// The bytes of the input, read as the steps ask for them.
class Script {
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= (uint32_t)Byte() << (8 * i);
        return value;
    }
    std::vector<uint8_t> Bytes(size_t most)
    {
        size_t count = Byte() % (most + 1);
        std::vector<uint8_t> bytes;
        while (count-- && !Done()) bytes.push_back(Byte());
        return bytes;
    }
    template <class T, size_t N>
    const T& Pick(const T (&choices)[N])
    {
        return choices[Byte() % N];
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The client that plays by the rules: what it holds is what the harness counts.
class Honest {
public:
    Honest() : m_peer(g_server->endpoint, false), m_endpoint(PeerEndpoint("honest"))
    {
        if (!m_peer.Connected() || !m_peer.Hello((uint32_t)getpid(), m_endpoint)) Broken("it refused a connection");
        HRESULT hr = m_peer.Activate(CLSID_Launch, IID_IClassFactory, &m_factory);
        if (FAILED(hr)) Broken("it did not activate", hr);
        Create();
        if (m_launchReferences == 0) Broken("it made no Launch for a new client");
        Check();
    }

    const std::string& Endpoint() const { return m_endpoint; }
    const Record& Factory() const { return m_factory; }
    const Record& Launch() const { return m_launch; }

    // Whatever the other peers did, the server still serves this client.
    void Check()
    {
        const LONG locks = Locks();
        // It keeps its reference to the class object for as long as it stays.
        if (!Exported(m_factory.object)) Broken("the class object is gone while an honest client holds it");
        if (m_launchReferences == 0) {
            if (locks < (LONG)m_locks) Broken("its lock count is below the honest client's locks");
            return;
        }
        if (!Exported(m_launch.object)) Broken("Launch is gone while an honest client holds it");
        if (locks < (LONG)m_locks + 1) Broken("its lock count is below the honest client's locks plus Launch");
    }

    // One well-formed step, chosen by `choice`.
    void Step(uint8_t choice)
    {
        Reply reply;
        HRESULT hr;
        switch (choice % 8) {
        case 0:
            if (m_launchReferences == 0) Create();
            else if (Counted(kRemoteAddRef, 1)) ++m_launchReferences;
            break;
        case 1:
            if (m_launchReferences == 0) return;
            if (Counted(kRemoteRelease, 1)) --m_launchReferences;
            break;
        case 2:
            if (Done(Call(m_factory, IID_IClassFactory, kLockServer, Words({1}), &reply), reply)) ++m_locks;
            break;
        case 3:
            if (m_locks == 0) return;
            if (Done(Call(m_factory, IID_IClassFactory, kLockServer, Words({0}), &reply), reply)) --m_locks;
            break;
        case 4:
        case 5:
            if (m_launchReferences == 0) return;
            hr = Call(m_launch, IID_ILaunch, kPutLauncher,
                      choice % 8 == 4 ? Reference(m_endpoint, 1, ++m_objects, IID_IUnknown) : Null(), &reply);
            if (hr == S_OK && reply.result != S_OK) Broken("it refused an honest client's put_Launcher", reply.result);
            break;
        case 6:
            if (m_launchReferences == 0) return;
            hr = Call(m_launch, IID_ILaunch, kGetLauncher, {}, &reply);
            if (hr == S_OK && reply.result != S_OK && reply.result != kNothingStored)
                Broken("an honest client's get_Launcher failed", reply.result);
            if (hr == S_OK && reply.result == S_OK) TakeUp(reply);
            break;
        default:
            // Only a connection's traffic: what the server sent meanwhile is answered.
            m_peer.Drain(0, [this](Frame& frame) { Serve(frame); });
            break;
        }
        Check();
    }

    // A round trip that must reach Launch once nothing else holds the server's thread.
    void Reach()
    {
        if (m_launchReferences == 0) return;
        Reply reply;
        HRESULT hr = Call(m_launch, IID_ILaunch, kGetLauncher, {}, &reply);
        if (hr != S_OK) Broken("an honest client's call was not delivered once the hostile peer had gone", hr);
        if (reply.result != S_OK && reply.result != kNothingStored)
            Broken("an honest client's get_Launcher failed", reply.result);
        if (reply.result == S_OK) TakeUp(reply);
        Check();
    }

    // Answers what the server asked meanwhile.
    void Pump() { m_peer.Drain(1, [this](Frame& frame) { Serve(frame); }); }

    // Gives back what it holds, as a client that ends properly does.
    void Leave()
    {
        Reply reply;
        while (m_locks > 0) {
            if (!Done(Call(m_factory, IID_IClassFactory, kLockServer, Words({0}), &reply), reply))
                Broken("an honest client could not give back its lock");
            --m_locks;
            Check();
        }
        while (m_launchReferences > 0) {
            if (!Counted(kRemoteRelease, 1)) Broken("an honest client could not release Launch");
            --m_launchReferences;
            Check();
        }
    }

    void Close() { m_peer.Close(); }

private:
    // The server calls this client's objects back (a reference passed on by a middleman gets
    // its count here); each call is answered.
    void Serve(Frame& frame)
    {
        if (frame.kind == FrameKind::Request && frame.callId) m_peer.Answer(frame.callId, S_OK);
    }

    HRESULT Call(const Record& target, REFIID iid, uint32_t method, std::vector<uint8_t> arguments, Reply* reply)
    {
        uint64_t id = m_peer.Request(target.apartment, target.object, iid, method, std::move(arguments));
        Frame frame;
        if (!id || !m_peer.Await(id, &frame, [this](Frame& other) { Serve(other); }))
            Broken("an honest client's call got no answer within the patience");
        *reply = std::move(frame.reply);
        // While it holds Launch, its calls there are never lost.
        if (&target == &m_launch && m_launchReferences > 0 &&
            (frame.delivered == RPC_E_DISCONNECTED || reply->result == RPC_E_DISCONNECTED))
            Broken("an honest client's Launch was disconnected");
        return frame.delivered;
    }

    // Whether a call ran and succeeded; a server deep in another peer's nested calls may ask
    // it to come back later, and then nothing happened.
    static bool Done(HRESULT delivered, const Reply& reply)
    {
        if (delivered == RPC_E_SERVERCALL_RETRYLATER) return false;
        if (delivered != S_OK) Broken("an honest client's call was not delivered", delivered);
        if (reply.result != S_OK) Broken("an honest client's call failed", reply.result);
        return true;
    }

    bool Counted(uint32_t method, uint32_t count)
    {
        Reply reply;
        return Done(Call(m_launch, IID_IRemoteControl, method, Words({count}), &reply), reply);
    }

    void Create()
    {
        std::vector<uint8_t> arguments;
        Append(&arguments, IID_ILaunch);
        auto wanted = Words({1});
        arguments.insert(arguments.end(), wanted.begin(), wanted.end());
        Reply reply;
        if (!Done(Call(m_factory, IID_IClassFactory, kCreateInstance, arguments, &reply), reply)) return;
        Stream in(reply.results);
        Record made;
        if (!in.Reference(&made)) Broken("CreateInstance gave an honest client no Launch");
        if (m_launchReferences > 0 && made.object != m_launch.object) Broken("a second Launch appeared");
        m_launch = made;
        ++m_launchReferences;
    }

    // What get_Launcher handed over: a reference passed on is claimed; one of the server's own
    // objects is counted for this client, and kept when it is Launch itself.
    void TakeUp(const Reply& reply)
    {
        Stream in(reply.results);
        Record got;
        if (!in.Reference(&got)) return;
        if (got.token) {
            Frame claimed;
            claimed.kind = FrameKind::Claimed;
            claimed.token = got.token;
            m_peer.Send(claimed);
            return;
        }
        if (got.endpoint != g_server->endpoint) return;
        if (got.object == m_launch.object) {
            ++m_launchReferences;
            return;
        }
        Reply released;
        Done(Call(got, IID_IRemoteControl, kRemoteRelease, Words({1}), &released), released);
    }

    RawPeer m_peer;
    std::string m_endpoint;
    Record m_factory, m_launch;
    uint32_t m_launchReferences = 0, m_locks = 0;
    uint64_t m_objects = 0;
};

// The peer that does not: counts that overflow, unlocks it never locked, objects and
// apartments that are not its own, nested calls it answers late or never, frames left
// unfinished, other names in its hello, and leaving in the middle of it all.
class Hostile {
public:
    explicit Hostile(const Honest& honest) : m_honest(honest) { Connect(0); }

    void Step(uint8_t op, Script& in)
    {
        const bool wantReply = !(op & 0x80);
        switch (op & 0x0F) {
        case 0: Count(kRemoteAddRef, in, wantReply); break;
        case 1: Count(kRemoteRelease, in, wantReply); break;
        case 2: {
            std::vector<uint8_t> iid;
            Append(&iid, Interface(in));
            Send(Apartment(in), Object(in), IID_IRemoteControl, kRemoteQueryInterface, iid, wantReply);
            break;
        }
        case 3: {
            static const uint32_t kLocks[] = {0, 1, 0, 2, 0xFFFFFFFF};
            Send(Apartment(in), Object(in), IID_IClassFactory, kLockServer, Words({in.Pick(kLocks)}), wantReply);
            break;
        }
        case 4: {
            std::vector<uint8_t> arguments;
            Append(&arguments, Interface(in));
            auto wanted = Words({(uint32_t)(in.Byte() % 3)});
            arguments.insert(arguments.end(), wanted.begin(), wanted.end());
            Send(Apartment(in), Object(in), IID_IClassFactory, kCreateInstance, arguments, wantReply);
            break;
        }
        case 5: Send(Apartment(in), Object(in), IID_ILaunch, kGetLauncher, {}, wantReply); break;
        case 6: {
            uint32_t apartment = Apartment(in);
            uint64_t object = Object(in);
            Send(apartment, object, IID_ILaunch, kPutLauncher, Argument(in), wantReply);
            break;
        }
        case 7: {
            // Anything at all, in a well-formed frame.
            uint32_t apartment = Apartment(in);
            uint64_t object = Object(in);
            const IID& iid = Interface(in);
            uint32_t method = in.Byte() % 12;
            Send(apartment, object, iid, method, in.Bytes(48), wantReply);
            break;
        }
        case 8: {
            static const CLSID* const kClasses[] = {&CLSID_Launch, &IID_ILaunch, &GUID_NULL};
            std::vector<uint8_t> arguments;
            Append(&arguments, *in.Pick(kClasses));
            Append(&arguments, Interface(in));
            Send(Apartment(in), 0, IID_IClassFactory, kActivateLocalServer, arguments, wantReply);
            break;
        }
        case 9: Answer(in); break;
        case 10: {
            Frame claimed;
            claimed.kind = FrameKind::Claimed;
            claimed.token = in.Byte();
            m_peer->Send(claimed);
            break;
        }
        case 11: {
            Frame describe;
            describe.kind = FrameKind::Describe;
            describe.callId = 1000 + in.Byte();
            m_peer->Send(describe);
            break;
        }
        case 12: {
            // Half a frame: whatever follows on this connection is nonsense to the server.
            Frame frame;
            frame.kind = FrameKind::Request;
            frame.callId = 1;
            frame.request.apartment = g_server->apartment;
            frame.request.object = Object(in);
            frame.request.iid = IID_ILaunch;
            frame.request.method = kPutLauncher;
            frame.request.arguments = Argument(in);
            auto bytes = EncodeFrame(frame);
            bytes.resize(in.Byte() % bytes.size());
            m_peer->SendBytes(bytes);
            m_unfinished = m_unfinished || !bytes.empty();
            break;
        }
        case 13: Connect(in.Byte()); break;
        default: break;
        }
        Sync();
    }

    void Leave() { m_peer->Close(); }

private:
    // Waits until the server has taken in what this peer sent (the answer to a describe comes
    // after every frame before it has been read, and the requests among them are queued), so
    // that an input always plays out in the same order. Meanwhile it keeps the server's calls
    // to this peer's objects for later answers.
    void Sync()
    {
        if (m_unfinished || !m_greeted) {
            m_peer->Drain(0, [this](Frame& frame) { Keep(frame); });
            return;
        }
        Frame describe;
        describe.kind = FrameKind::Describe;
        describe.callId = ++m_syncs;
        if (!m_peer->Send(describe)) return;
        bool answered = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        while (!answered) {
            if (!m_peer->Drain(
                    10,
                    [&](Frame& frame) {
                        if (frame.kind == FrameKind::Description && frame.callId == m_syncs) answered = true;
                        else Keep(frame);
                    },
                    [&] { return answered; }))
                return;  // the server closed this connection
            if (!answered && std::chrono::steady_clock::now() > deadline)
                Broken("it did not answer a describe within the patience");
        }
    }

    void Keep(const Frame& frame)
    {
        if (frame.kind == FrameKind::Request && frame.callId) m_callbacks.push_back(frame.callId);
    }

    // A new connection, the last one left abruptly. Hellos that name another pid or start
    // time, none at all, or two; never the honest client's name: in one process the kernel
    // cannot tell them apart, where two processes it would.
    void Connect(uint8_t how)
    {
        if (m_peer) m_peer->Close();
        m_callbacks.clear();
        m_peer = std::make_unique<RawPeer>(g_server->endpoint, false);
        if (!m_peer->Connected()) Broken("it refused a connection");
        m_endpoint = PeerEndpoint("hostile-" + std::to_string(how % 3));
        m_unfinished = false;
        m_greeted = how % 8 < 5;
        std::string own = g_server->endpoint;
        switch (how % 8) {
        case 5: m_peer->Hello((uint32_t)getpid() + 1, m_endpoint); break;
        case 6: m_peer->Hello((uint32_t)getpid(), own.substr(0, own.rfind('-') + 1) + "1"); break;
        case 7: break;
        default:
            m_peer->Hello((uint32_t)getpid(), m_endpoint);
            if (how % 8 == 4) m_peer->Hello((uint32_t)getpid(), m_endpoint);
            break;
        }
    }

    void Send(uint32_t apartment, uint64_t object, REFIID iid, uint32_t method, std::vector<uint8_t> arguments,
              bool wantReply)
    {
        m_peer->Request(apartment, object, iid, method, std::move(arguments), wantReply);
    }

    void Count(uint32_t method, Script& in, bool wantReply)
    {
        static const uint32_t kCounts[] = {1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0, 1000};
        uint32_t apartment = Apartment(in);
        uint64_t object = Object(in);
        Send(apartment, object, IID_IRemoteControl, method, Words({in.Pick(kCounts)}), wantReply);
    }

    uint32_t Apartment(Script& in)
    {
        uint8_t which = in.Byte();
        switch (which % 6) {
        case 0:
        case 1:
        case 2: return g_server->apartment;
        case 3: return tarn::com::kFreeThreaded;
        case 4: return 0;
        default: return which;
        }
    }

    // The server's objects, which any peer may guess: the class object and Launch are the
    // honest client's too.
    uint64_t Object(Script& in)
    {
        uint8_t which = in.Byte();
        switch (which % 6) {
        case 0:
        case 1: return m_honest.Launch().object;
        case 2: return m_honest.Factory().object;
        case 3: return 0;
        case 4: return which >> 3;
        default: return ~(uint64_t)which;
        }
    }

    const IID& Interface(Script& in)
    {
        static const IID* const kInterfaces[] = {&IID_IUnknown,  &IID_ILaunch,         &IID_IClassFactory,
                                                 &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IRemoteControl};
        return *in.Pick(kInterfaces);
    }

    // What put_Launcher is given: nothing, objects of its own (one passed on with a token, which
    // the server takes up with a call back to this peer), the honest client's or the server's
    // objects as a middleman would pass them, records no peer may send, or noise.
    std::vector<uint8_t> Argument(Script& in)
    {
        uint8_t kind = in.Byte();
        uint64_t object = 1 + in.Byte() % 4;
        uint64_t token = 1 + in.Byte();
        switch (kind % 9) {
        case 0: return Null();
        case 1: return Reference(m_endpoint, 1, object, Interface(in));
        case 2: return Passed(m_endpoint, 1, object, Interface(in), token);
        case 3: return Reference(m_honest.Endpoint(), 1, object, IID_IUnknown);
        case 4: return Passed(m_honest.Endpoint(), 1, object, IID_IUnknown, token);
        case 5: return Passed(g_server->endpoint, Apartment(in), Object(in), Interface(in), token);
        case 6: {
            auto bytes = Words({1, Apartment(in)});
            auto more = Words({(uint32_t)Object(in), 0});
            bytes.insert(bytes.end(), more.begin(), more.end());
            Append(&bytes, IID_IUnknown);
            return bytes;
        }
        case 7: return Passed("/nonexistent/tarn-peer-gone/endpoint-1-1", 1, object, IID_IUnknown, token);
        default: return in.Bytes(40);
        }
    }

    // Answers one of the server's calls to this peer, in or out of order, with a result of
    // any kind; or a call it never made.
    void Answer(Script& in)
    {
        static const HRESULT kResults[] = {S_OK, E_NOINTERFACE, E_FAIL, RPC_E_DISCONNECTED, S_OK};
        uint8_t which = in.Byte();
        HRESULT result = in.Pick(kResults);
        if (m_callbacks.empty() || which % 5 == 4) {
            m_peer->Answer(1 + which, result);
            return;
        }
        auto at = which % 2 ? m_callbacks.end() - 1 : m_callbacks.begin();
        m_peer->Answer(*at, result);
        m_callbacks.erase(at);
    }

    const Honest& m_honest;
    std::unique_ptr<RawPeer> m_peer;
    std::string m_endpoint;
    std::deque<uint64_t> m_callbacks;
    bool m_unfinished = false, m_greeted = false;
    uint64_t m_syncs = uint64_t(1) << 40;
};

// Waits, answering the honest client's callbacks, until the server has seen `connections`
// connections left and its thread is back in its own loop.
inline void Settle(uint32_t connections, Honest* honest)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    unsigned depth = 1;
    while (tarn::com::remote::ConnectionCount() != connections || depth != 0) {
        if (std::chrono::steady_clock::now() > deadline) Broken("it did not take in a peer's leaving");
        if (honest) honest->Pump();
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OnServer([&] { depth = tarn::kernel::NestedWaits(); });
    }
    // What a departure posted to the thread runs before this.
    OnServer([] {});
}

inline void RunPeerInput(const uint8_t* data, size_t size)
{
    if (!g_server) Broken("SetUpPeerInputs was not called");
    // Connections that the process had before (in the unit tests) are not the input's.
    const uint32_t before = tarn::com::remote::ConnectionCount();
    Script in(data, size);
    const uint8_t leaving = in.Byte();
    {
        Honest honest;
        Hostile hostile(honest);
        while (!in.Done()) {
            uint8_t op = in.Byte();
            if ((op & 0x0F) == 15) honest.Step(in.Byte());
            else hostile.Step(op, in);
        }
        hostile.Leave();
        Settle(before + 1, &honest);
        honest.Reach();
        if (leaving & 1) honest.Leave();
        honest.Close();
        const uint64_t launchId = honest.Launch().object, factoryId = honest.Factory().object;
        Settle(before, nullptr);
        // A peer may have left anything in Launcher, Launch itself included; the next input
        // starts from an empty one.
        OnServer([] {
            tarn::ComRef<ILaunch> launch;
            if (FAILED(g_server->factory->CreateInstance(nullptr, IID_ILaunch, launch.ReceiveVoid())))
                Broken("the class object makes no Launch in its own process");
            launch->put_Launcher(nullptr);
        });
        Settle(before, nullptr);
        if (Locks() != 0) Broken("its lock count did not come back to 0 once every peer had left");
        if (Exported(launchId) || Exported(factoryId)) Broken("its objects stayed exported once every peer had left");
    }
}

}  // namespace peer_input
