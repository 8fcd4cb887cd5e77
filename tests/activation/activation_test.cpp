// Activation between real processes: the server as it is built, registered into the test's own
// store, started on demand for clients in other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/posix/base/guid_text.h"
#include "platform/posix/com/activation/deadlines.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/activation/server_process.h"
#include "platform/posix/com/activation/server_start.h"
#include "platform/posix/com/activation/start_report.h"
#include "platform/posix/com/remote/connection.h"
#include "platform/posix/com/remote/frame.h"
#include "tests/activation/runtime_scope.h"
#include "tests/activation/server_processes.h"
#include "tests/support/class_factory.h"
#include "tests/support/saved_environment.h"
#include "tests/support/counted_object.h"

using namespace tarn::com::activation;
using tarn::com::ProcessStartTime;
using tarn::com::RuntimeFolder;
using tarn::GuidText;
using namespace activation_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const CLSID kMadeUp = {0x0DDC1A55, 0x7777, 0x4888, {0x99, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96}};

// The address of a socket file, cut to what sun_path holds.
sockaddr_un UnixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

// Each test: its own runtime folder and store, COM on the test thread, and nothing left running.
class Activation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ResetDeadlines();
    }
    void TearDown() override
    {
        m_scope.EndServers();
        CoUninitialize();
        ResetDeadlines();
    }

    // The server registers itself into the test's store, as an installer would run it.
    void Register()
    {
        ASSERT_EQ(ChildProcess({TARN_SERVER, "/RegServer"}).Finish(), 0);
    }
    void SetLocalServer(REFCLSID clsid, const std::string& command)
    {
        HKEY key = nullptr;
        std::string path = "CLSID\\" + GuidText(clsid) + "\\LocalServer32";
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)command.c_str(), (DWORD)command.size() + 1);
        RegCloseKey(key);
    }
    bool Published(Publication* record) { return ReadPublication(m_scope.Folder(), CLSID_Launch, record) && IsLive(*record); }
    std::string File(const std::string& name) const { return m_scope.Dir() + "/" + name; }

    RuntimeScope m_scope;
};

// The reply of a child: its activation's result and the server it reached.
struct ChildReport {
    HRESULT result = E_FAIL;
    pid_t server = 0;
};

// The description of the thread's error object, as UTF-8.
std::string ErrorText()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    BSTR description = nullptr;
    info->GetDescription(&description);
    std::string text;
    for (UINT i = 0; description && i < SysStringLen(description); ++i) text += (char)description[i];
    SysFreeString(description);
    info->Release();
    return text;
}

bool ReadReport(const std::string& path, ChildReport* report)
{
    if (!WaitForFile(path, seconds(90))) return false;
    std::ifstream in(path);
    long result = 0;
    in >> result >> report->server;
    report->result = (HRESULT)result;
    return (bool)in;
}

}  // namespace

// Not a test of its own: the other process of the tests below, run in the role they name.
TEST(ActivationChild, Role)
{
    const char* role = getenv("TARN_TEST_ROLE");
    if (!role) GTEST_SKIP() << "runs only as another process of the activation tests";
    const std::string result = getenv("TARN_TEST_RESULT"), release = getenv("TARN_TEST_RELEASE");
    std::string folder;
    ASSERT_EQ(RuntimeFolder(&folder), S_OK);
    if (std::string(role) == "activate") {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        IClassFactory* factory = nullptr;
        HRESULT hr = CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)&factory);
        Publication record;
        ReadPublication(folder, CLSID_Launch, &record);
        WriteWhole(result, std::to_string((long)hr) + " " + std::to_string(record.pid) + "\n");
        WaitForFile(release, seconds(90));
        if (factory) factory->Release();
        CoUninitialize();
    } else if (std::string(role) == "stopping") {
        // A server between the end of its loop and its exit: it listens, its record is still
        // there, but its class is withdrawn.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        Publication record;
        record.clsid = CLSID_Launch;
        record.pid = getpid();
        record.startTime = ProcessStartTime(getpid());
        ASSERT_EQ(tarn::com::remote::LocalEndpoint(&record.endpoint), S_OK);
        ASSERT_EQ(WritePublication(folder, record), S_OK);
        WriteWhole(result, "0 " + std::to_string(getpid()) + "\n");
        WaitForFile(release, seconds(90));
        CoUninitialize();
    } else if (std::string(role) == "ending") {
        // A server that hands out its class object and is gone before CreateInstance comes,
        // as one whose countdown ends between the two steps.
        struct EndingFactory : TestClassFactory {
            HRESULT CreateInstance(IUnknown*, REFIID, void**) override { _exit(0); }
            HRESULT LockServer(BOOL) override { return S_OK; }
        };
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        auto* factory = new EndingFactory;
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(CLSID_Launch, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
        factory->Release();
        WriteWhole(result, "0 " + std::to_string(getpid()) + "\n");
        const auto deadline = Clock::now() + seconds(60);
        MSG message;
        while (Clock::now() < deadline && !std::filesystem::exists(release)) {
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            std::this_thread::sleep_for(milliseconds(5));
        }
        CoRevokeClassObject(cookie);
        CoUninitialize();
    } else if (std::string(role) == "silent-server") {
        // Started on demand, it publishes a socket that never takes a call, and says its pid.
        // Named as endpoints are, so that only its silence keeps the client from it.
        const std::string endpoint =
            folder + "/endpoint-" + std::to_string(getpid()) + "-" + std::to_string(ProcessStartTime(getpid()));
        int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = UnixAddress(endpoint);
        ASSERT_EQ(bind(listening, (sockaddr*)&address, sizeof address), 0);
        ASSERT_EQ(listen(listening, 16), 0);
        std::ofstream(result, std::ios::app) << getpid() << "\n";
        Publication record{kMadeUp, endpoint, getpid(), ProcessStartTime(getpid())};
        ASSERT_EQ(WritePublication(folder, record), S_OK);
        // Ended by the test; never for long.
        std::this_thread::sleep_for(seconds(60));
    }
}

TEST_F(Activation, TheServerStartsOnDemandDetachedAndEndsAfterItsLastClient)
{
    Register();
    // Relative names for the folder and the store: the server gets them absolute.
    char* here = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(m_scope.Dir().c_str()), 0);
    setenv("TARN_RUNTIME_DIR", "run", 1);
    setenv("TARN_REGISTRY", "registry.db", 1);
    // A descriptor of the client's that would survive an exec: the server must not get it.
    const std::string kept = m_scope.Dir() + "/client-only";
    const int clientOnly = open(kept.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(clientOnly, 0);
    IUnknown* launch = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&launch);
    close(clientOnly);
    setenv("TARN_RUNTIME_DIR", m_scope.Folder().c_str(), 1);
    setenv("TARN_REGISTRY", m_scope.Store().c_str(), 1);
    ASSERT_EQ(chdir(here), 0);
    free(here);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(launch, nullptr);

    Publication record;
    ASSERT_TRUE(Published(&record));
    const pid_t server = record.pid;
    const std::string endpoint = record.endpoint;
    ASSERT_TRUE(std::filesystem::exists(endpoint));
    EXPECT_NE(server, getpid());
    EXPECT_EQ(ServersFor(TARN_SERVER, m_scope.Folder()), std::vector<pid_t>{server});
    EXPECT_EQ(ProcEntries(server, "cmdline"), (std::vector<std::string>{TARN_SERVER, "-Embedding"}));
    EXPECT_EQ(getsid(server), server) << "a session of its own";
    EXPECT_NE(StatField(server, 4), (long)getpid()) << "not our child";
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child of ours is left to reap";
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(Link("/proc/" + std::to_string(server) + "/fd/" + std::to_string(fd)), "/dev/null");
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/fd"))
        EXPECT_NE(Link(entry.path().string()), kept) << "the client's descriptor " << entry.path().filename();
    auto environment = ProcEntries(server, "environ");
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TARN_RUNTIME_DIR=" + m_scope.Folder()), environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "TARN_REGISTRY=" + m_scope.Store()), environment.end());

    // The next activation finds the running server.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Launch, CLSCTX_ALL, nullptr, IID_IClassFactory, (void**)&factory), S_OK);
    ASSERT_TRUE(Published(&record));
    EXPECT_EQ(record.pid, server);
    factory->Release();

    launch->Release();
    EXPECT_TRUE(RuntimeScope::WaitGone(server, record.startTime, seconds(60)))
        << "the server ends by itself after its last client";
    EXPECT_FALSE(Published(&record));
    EXPECT_FALSE(std::filesystem::exists(endpoint)) << "its endpoint goes with it";
}

TEST_F(Activation, ConcurrentColdActivationsFromManyProcessesLeaveOneServer)
{
    Register();
    constexpr int kClients = 5;
    const std::string release = File("release");
    std::vector<std::unique_ptr<Child>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Child>("activate", File("client" + std::to_string(i)), release));
    }
    std::vector<ChildReport> reports(kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(ReadReport(File("client" + std::to_string(i)), &reports[i])) << "client " << i;
        EXPECT_EQ(reports[i].result, S_OK) << "client " << i;
        EXPECT_EQ(reports[i].server, reports[0].server) << "client " << i;
    }
    EXPECT_EQ(ServersFor(TARN_SERVER, m_scope.Folder()), std::vector<pid_t>{reports[0].server});
    WriteWhole(release, "");
    for (auto& client : clients) EXPECT_EQ(client->Wait(seconds(60)), 0);
}

TEST_F(Activation, AStaleRecordIsReplacedByAFreshServer)
{
    Register();
    Publication ended;
    pid_t child = fork();
    if (child == 0) _exit(0);
    ended.pid = child;
    ended.startTime = ProcessStartTime(child) + 1;
    int status;
    waitpid(child, &status, 0);
    Publication deaf;  // a live process whose endpoint nobody listens on
    deaf.pid = getpid();
    deaf.startTime = ProcessStartTime(getpid());
    // A server that was killed leaves its socket behind, where nobody listens any more.
    const std::string left = m_scope.Folder() + "/endpoint-" + std::to_string(ended.pid) + "-" +
                             std::to_string(ended.startTime);
    {
        int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = UnixAddress(left);
        const int bound = bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(socket);
        ASSERT_EQ(bound, 0);
    }
    struct Case {
        const char* name;
        Publication stale;
        std::string endpoint;
    } cases[] = {{"its process ended", ended, m_scope.Folder() + "/endpoint-nobody"},
                 {"its endpoint refuses", deaf, m_scope.Folder() + "/endpoint-nobody"},
                 {"its process ended and left its socket", ended, left}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.stale.clsid = CLSID_Launch;
        c.stale.endpoint = c.endpoint;
        ASSERT_EQ(WritePublication(m_scope.Folder(), c.stale), S_OK);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)&factory), S_OK);
        Publication record;
        ASSERT_TRUE(Published(&record));
        EXPECT_NE(record.pid, c.stale.pid);
        EXPECT_EQ(ServersFor(TARN_SERVER, m_scope.Folder()), std::vector<pid_t>{record.pid});
        factory->Release();
        m_scope.EndServers();
    }
}

TEST_F(Activation, AServerThatIsShuttingDownIsPassedOverForAFreshOne)
{
    Register();
    Child stopping("stopping", File("stopping"), File("release"));
    ChildReport report;
    ASSERT_TRUE(ReadReport(File("stopping"), &report));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)&factory), S_OK);
    Publication record;
    ASSERT_TRUE(Published(&record));
    EXPECT_NE(record.pid, stopping.Pid());
    EXPECT_EQ(ServersFor(TARN_SERVER, m_scope.Folder()), std::vector<pid_t>{record.pid});
    factory->Release();
    WriteWhole(File("release"), "");
    EXPECT_EQ(stopping.Wait(seconds(60)), 0);
}

TEST_F(Activation, FailuresAreNamed)
{
    const std::string plain = File("plain file");
    std::ofstream(plain) << "not a program\n";
    const std::string never = File("never.sh");
    std::ofstream(never) << "echo $$ > '" << File("never.pid") << "'\nexec sleep 120\n";
    struct Case {
        const char* name;
        const char* command;  // null: no LocalServer32
        DWORD context;
        DWORD startLimitMs;
        HRESULT expected;
    } cases[] = {
        {"not registered", nullptr, CLSCTX_LOCAL_SERVER, 30000, REGDB_E_CLASSNOTREG},
        {"not registered, any context", nullptr, CLSCTX_ALL, 30000, REGDB_E_CLASSNOTREG},
        {"missing program", "/nonexistent/tarn/server /x", CLSCTX_LOCAL_SERVER, 30000,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"empty command line", "", CLSCTX_LOCAL_SERVER, 30000, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"not a program", "\"%PLAIN%\"", CLSCTX_LOCAL_SERVER, 30000, E_ACCESSDENIED},
        // The exit is seen at once, long before the start limit.
        {"ends at once", "/bin/false", CLSCTX_SERVER, 120000, CO_E_SERVER_EXEC_FAILURE},
        {"never publishes", "/bin/sh \"%NEVER%\"", CLSCTX_LOCAL_SERVER, 1500, CO_E_SERVER_EXEC_FAILURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command) {
            std::string command = c.command;
            if (command.find("%PLAIN%") != std::string::npos) command.replace(command.find("%PLAIN%"), 7, plain);
            if (command.find("%NEVER%") != std::string::npos) command.replace(command.find("%NEVER%"), 7, never);
            SetLocalServer(kMadeUp, command);
        }
        SetServerStartLimit(c.startLimitMs);
        IUnknown* object = nullptr;
        const auto began = Clock::now();
        EXPECT_EQ(CoCreateInstance(kMadeUp, nullptr, c.context, IID_IUnknown, (void**)&object), c.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_LT(Clock::now() - began, milliseconds(c.startLimitMs / 2 + 2000));
    }
    std::ifstream pidFile(File("never.pid"));
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid) << "the server that never publishes ran";
    EXPECT_TRUE(RuntimeScope::End(pid, ProcessStartTime(pid)));
}

// The server that was started says why it could not publish, and ends: the client hears it at
// once instead of waiting out its start limit.
TEST_F(Activation, AServerThatCannotPublishTellsItsClientWhyAndEnds)
{
    Register();
    SetServerStartLimit(3000);
    std::filesystem::create_directory(RecordPath(m_scope.Folder(), CLSID_Launch));
    IUnknown* launch = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&launch),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(launch, nullptr);
    const std::string reason = ErrorText();
    EXPECT_NE(reason.find("could not publish"), std::string::npos) << reason;
    EXPECT_NE(reason.find(RecordPath(m_scope.Folder(), CLSID_Launch)), std::string::npos) << reason;
    EXPECT_TRUE(std::filesystem::is_directory(RecordPath(m_scope.Folder(), CLSID_Launch))) << "left where it was";
    const auto deadline = Clock::now() + seconds(2);
    while (!ServersFor(TARN_SERVER, m_scope.Folder()).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(ServersFor(TARN_SERVER, m_scope.Folder()).empty()) << "the server left its loop at once";
}

namespace {

// The deadlines the tests below run under: short, since they wait them out on purpose.
constexpr Deadlines kShort = {1000, 1000, 1000, 3000};

// A peer in this process: a socket in the runtime folder that stays silent (listens, never
// accepts), only says hello, or has a full backlog; and a live record of the Launch class
// naming it. It bears this process's endpoint name, as a peer must.
class QuietPeer {
public:
    enum Kind { Silent, HelloOnly, FullBacklog, Answering };
    QuietPeer(const std::string& folder, Kind kind)
        : m_path(folder + "/endpoint-" + std::to_string(getpid()) + "-" + std::to_string(ProcessStartTime(getpid())))
    {
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address();
        bind(m_socket, (sockaddr*)&address, sizeof address);
        listen(m_socket, kind == FullBacklog ? 0 : 16);
        if (kind == FullBacklog) {
            // Connections nobody takes, until the listener has room for no more.
            for (int i = 0; i < 64; ++i) {
                int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (connect(filler, (sockaddr*)&address, sizeof address) != 0) {
                    close(filler);
                    break;
                }
                m_fillers.push_back(filler);
            }
        }
        if (kind == HelloOnly || kind == Answering) m_thread = std::thread([this, kind] { SayHello(kind == Answering); });
        Publication record{CLSID_Launch, m_path, getpid(), ProcessStartTime(getpid())};
        WritePublication(folder, record);
    }
    ~QuietPeer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (int filler : m_fillers) close(filler);
        close(m_socket);
        unlink(m_path.c_str());
    }
    QuietPeer(const QuietPeer&) = delete;
    QuietPeer& operator=(const QuietPeer&) = delete;

    const std::string& Path() const { return m_path; }
    // Answering: what a request to the activator gets, by its method; the methods asked, in turn.
    void Answer(uint32_t method, HRESULT result) { m_answers[method] = result; }
    std::vector<uint32_t> Asked()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }

private:
    sockaddr_un Address() const { return UnixAddress(m_path); }
    // Says hello to each peer; when `answering`, answers its requests to the activator too.
    void SayHello(bool answering)
    {
        using namespace tarn::com::remote;
        std::vector<int> accepted;
        std::map<int, FrameDecoder> decoders;
        while (!m_stop) {
            std::vector<pollfd> ready{{m_socket, POLLIN, 0}};
            for (int peer : accepted) ready.push_back({peer, (short)(answering ? POLLIN : 0), 0});
            if (poll(ready.data(), ready.size(), 20) <= 0) continue;
            if (ready[0].revents) {
                int peer = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                Frame hello;
                hello.kind = FrameKind::Hello;
                hello.pid = (uint32_t)getpid();
                hello.endpoint = m_path;
                auto bytes = EncodeFrame(hello);
                (void)!send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                accepted.push_back(peer);
            }
            for (size_t i = 1; i < ready.size(); ++i) {
                if (!(ready[i].revents & POLLIN)) continue;
                uint8_t buffer[4096];
                ssize_t got = recv(ready[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) continue;
                FrameDecoder& decoder = decoders[ready[i].fd];
                decoder.Feed(buffer, (size_t)got);
                Frame frame;
                while (decoder.Next(&frame) == FrameDecoder::Result::Frame) {
                    if (frame.kind != FrameKind::Request || frame.request.object != 0) continue;
                    {
                        std::lock_guard<std::mutex> guard(m_lock);
                        m_asked.push_back(frame.request.method);
                    }
                    Frame reply;
                    reply.kind = FrameKind::Reply;
                    reply.callId = frame.callId;
                    reply.delivered = S_OK;
                    auto answer = m_answers.find(frame.request.method);
                    reply.reply.result = answer == m_answers.end() ? E_UNEXPECTED : answer->second;
                    auto bytes = EncodeFrame(reply);
                    (void)!send(ready[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                }
            }
        }
        for (int peer : accepted) close(peer);
    }

    std::string m_path;
    int m_socket = -1;
    std::vector<int> m_fillers;
    std::map<uint32_t, HRESULT> m_answers;
    std::mutex m_lock;
    std::vector<uint32_t> m_asked;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// CoCreateInstance asks the server for the instance in one exchange. A server of an earlier
// build takes any request to its activator for one for the class object, and has none of the
// instance's interface: only then is the class object asked for, as before.
// A server started for a client uses the client's store: named to it when the client found the
// store through its account, which a statically linked server reads another way.
TEST(ServerEnvironment, NamesTheStoreOnlyWhenTheClientFoundItThroughItsAccount)
{
    tarn::fixture::SavedEnvironment saved{"TARN_REGISTRY", "XDG_DATA_HOME", "HOME"};
    struct Case {
        const char* registry;
        const char* home;
        std::string named;  // empty: no TARN_REGISTRY for the server
    } cases[] = {
        {"/x/r.db", nullptr, "TARN_REGISTRY=/x/r.db"},
        {nullptr, "/home/u", ""},
        {nullptr, nullptr, "TARN_REGISTRY=" + tarn::registry::AccountHome() + "/.local/share/tarn/registry.db"},
    };
    unsetenv("XDG_DATA_HOME");
    for (const Case& c : cases) {
        tarn::fixture::SavedEnvironment::Set("TARN_REGISTRY", c.registry);
        tarn::fixture::SavedEnvironment::Set("HOME", c.home);
        std::vector<std::string> named;
        for (const std::string& entry : ServerEnvironment("/run/x"))
            if (entry.rfind("TARN_REGISTRY=", 0) == 0) named.push_back(entry);
        EXPECT_EQ(named, c.named.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.named})
            << (c.home ? c.home : "no HOME");
    }
}

// What a client hears from the server it started, a line at a time: a record in place, then
// perhaps a failure for another class, each heard once and in order.
TEST(StartReport, EachLineIsHeardOnceInOrder)
{
    struct Heard {
        StartReport said;
        std::string text;
    };
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        std::vector<Heard> heard;
    };
    const std::string launch = GuidText(CLSID_Launch);
    const Case cases[] = {
        {"a record in place", "0x00000000 " + launch + "\n", false,
         {{StartReport::Published, launch}, {StartReport::Nothing, ""}}},
        {"two lines in one piece", "0x00000000 " + launch + "\n0x80004005 broke\n", false,
         {{StartReport::Published, launch}, {StartReport::Failed, "broke"}}},
        {"half a line", "0x8000", false, {{StartReport::Nothing, ""}}},
        {"something else", "hello there\n", false, {{StartReport::Closed, ""}}},
        {"a success other than S_OK", "0x00000001 odd\n", false, {{StartReport::Closed, ""}}},
        {"silence, then the end", "", true, {{StartReport::Closed, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(send(pair[1], c.sent.data(), c.sent.size(), 0), (ssize_t)c.sent.size());
        if (c.closeAfter) close(pair[1]);
        std::string buffer;
        for (const Heard& expected : c.heard) {
            HRESULT hr = S_OK;
            std::string text;
            EXPECT_EQ(ReadStartReport(pair[0], &buffer, &hr, &text), expected.said);
            if (expected.said == StartReport::Failed) {
                EXPECT_EQ(hr, E_FAIL);
            }
            if (expected.said == StartReport::Failed || expected.said == StartReport::Published) {
                EXPECT_EQ(text, expected.text);
            }
        }
        close(pair[0]);
        if (!c.closeAfter) close(pair[1]);
    }
}

TEST_F(Activation, AnInstanceIsAskedForInOneExchangeAndTheClassObjectOnlyOfAnEarlierBuild)
{
    Register();
    struct Case {
        const char* name;
        HRESULT instance;
        std::vector<uint32_t> asked;
        HRESULT expected;
    } cases[] = {
        {"an earlier build", E_NOINTERFACE, {2, 1}, CLASS_E_CLASSNOTAVAILABLE},
        {"this build, refusing", E_ACCESSDENIED, {2}, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuietPeer server(m_scope.Folder(), QuietPeer::Answering);
        server.Answer(2, c.instance);
        server.Answer(1, CLASS_E_CLASSNOTAVAILABLE);
        IUnknown* launch = nullptr;
        EXPECT_EQ(c.expected, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch));
        EXPECT_EQ(nullptr, launch);
        EXPECT_EQ(c.asked, server.Asked());
        // The next case meets a peer of its own.
        if (auto link = tarn::com::remote::ExistingConnectionTo(server.Path())) link->Drop();
    }
}

// A published server that is alive but does not answer (stopped, stuck, or out of descriptors)
// is waited for no longer than a deadline, then taken for one that is going: a fresh server
// takes its place.
TEST_F(Activation, APublishedServerThatDoesNotAnswerIsReplacedAfterADeadline)
{
    Register();
    SetDeadlines(kShort);
    struct Case {
        const char* name;
        QuietPeer::Kind kind;
    } cases[] = {{"silent", QuietPeer::Silent}, {"only says hello", QuietPeer::HelloOnly},
                 {"full backlog", QuietPeer::FullBacklog}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuietPeer quiet(m_scope.Folder(), c.kind);
        const auto began = Clock::now();
        IUnknown* launch = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&launch), S_OK);
        EXPECT_LT(Clock::now() - began, milliseconds(kShort.helloMs + kShort.serverStartMs + 2000));
        Publication record;
        ASSERT_TRUE(Published(&record));
        EXPECT_NE(record.pid, getpid());
        if (launch) launch->Release();
        m_scope.EndServers();
    }
    ResetDeadlines();
}

// When the server started in its place does not answer either, activation fails, and the
// error object names the process that did not answer.
TEST_F(Activation, AServerThatNeverAnswersFailsTheActivationNamingItsPid)
{
    SetDeadlines(kShort);
    const std::string pids = File("silent.pids");
    SetLocalServer(kMadeUp, "\"" + Link("/proc/self/exe") + "\" --gtest_filter=ActivationChild.Role");
    setenv("TARN_TEST_ROLE", "silent-server", 1);
    setenv("TARN_TEST_RESULT", pids.c_str(), 1);
    setenv("TARN_TEST_RELEASE", File("never").c_str(), 1);
    const auto began = Clock::now();
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(kMadeUp, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&object);
    const auto took = Clock::now() - began;
    unsetenv("TARN_TEST_ROLE");
    unsetenv("TARN_TEST_RESULT");
    unsetenv("TARN_TEST_RELEASE");
    const std::string reason = ErrorText();
    std::vector<pid_t> started;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;) started.push_back(pid);
    for (pid_t pid : started) RuntimeScope::End(pid, ProcessStartTime(pid));
    EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(started.size(), 2u) << "one start, and one more in place of the silent one";
    EXPECT_NE(reason.find("server " + std::to_string(started[1]) + " "), std::string::npos) << reason;
    EXPECT_NE(reason.find("did not answer"), std::string::npos) << reason;
    EXPECT_LT(took, milliseconds(2 * (kShort.helloMs + kShort.serverStartMs) + 2000));
    ResetDeadlines();
}

// What sits at a record's path and is no small regular file is no record: a FIFO or a link to
// an endless device is never read from. The server started for the class cannot publish over
// it, says so, and leaves it in place.
TEST_F(Activation, AnEntryAtTheRecordsPathThatIsNoFileIsStaleAndReported)
{
    Register();
    SetDeadlines(kShort);
    const std::string path = RecordPath(m_scope.Folder(), CLSID_Launch);
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { mkfifo(path.c_str(), 0600); }},
        {"a link to /dev/zero", [&] { symlink("/dev/zero", path.c_str()); }},
        {"a large file", [&] { std::ofstream(path) << std::string(8192, 'x'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const auto began = Clock::now();
        IUnknown* launch = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&launch),
                  CO_E_SERVER_EXEC_FAILURE);
        EXPECT_LT(Clock::now() - began, milliseconds(kShort.serverStartMs + 2000));
        const std::string reason = ErrorText();
        EXPECT_NE(reason.find(path), std::string::npos) << reason;
        struct stat about {};
        EXPECT_EQ(lstat(path.c_str(), &about), 0) << "left in place";
        unlink(path.c_str());
        m_scope.EndServers();
    }
    ResetDeadlines();
}

// A link or a FIFO at the class lock's path is neither followed nor waited on.
TEST_F(Activation, TheClassLockFollowsNoLink)
{
    Register();
    SetDeadlines(kShort);
    const std::string lock = m_scope.Folder() + "/" + GuidText(CLSID_Launch) + ".lock";
    const std::string target = File("elsewhere");
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a link", [&] { symlink(target.c_str(), lock.c_str()); }},
        {"a FIFO", [&] { mkfifo(lock.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        IUnknown* launch = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&launch),
                  CO_E_SERVER_EXEC_FAILURE);
        EXPECT_NE(ErrorText().find(lock), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made outside the folder";
        unlink(lock.c_str());
    }
    ResetDeadlines();
}

TEST(Deadlines, TheScaleOnlyLengthensThem)
{
    struct Case {
        const char* scale;  // null: unset
        DWORD factor;
    } cases[] = {{nullptr, 1}, {"3", 3}, {"1", 1}, {"0", 1}, {"-2", 1}, {"101", 1}, {"2x", 1}, {"", 1}};
    for (const Case& c : cases) {
        if (c.scale) setenv(kDeadlineScaleVariable, c.scale, 1);
        else unsetenv(kDeadlineScaleVariable);
        ResetDeadlines();
        const Deadlines d = CurrentDeadlines();
        EXPECT_EQ(d.connectMs, kDefaultDeadlines.connectMs * c.factor) << (c.scale ? c.scale : "unset");
        EXPECT_EQ(d.helloMs, kDefaultDeadlines.helloMs * c.factor);
        EXPECT_EQ(d.classObjectMs, kDefaultDeadlines.classObjectMs * c.factor);
        EXPECT_EQ(d.serverStartMs, kDefaultDeadlines.serverStartMs * c.factor);
    }
    unsetenv(kDeadlineScaleVariable);
    ResetDeadlines();
}

// A runtime folder whose path is longer than a socket address holds: both ends bind and
// connect through a descriptor of the folder. The server publishes, and calls go both ways.
TEST_F(Activation, ARuntimeFolderPathLongerThanASocketAddressWorks)
{
    Register();
    std::string folder = m_scope.Dir() + "/";
    while (folder.size() < 200) folder += "a-rather-long-folder-name/";
    folder.resize(200);
    while (folder.back() == '/') folder.back() = 'x';
    ASSERT_EQ(folder.size(), 200u);
    setenv("TARN_RUNTIME_DIR", folder.c_str(), 1);
    CountedObject mine;
    ILaunch* launch = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch);
    Publication record;
    const bool published = ReadPublication(folder, CLSID_Launch, &record) && IsLive(record);
    if (launch) {
        // The server calls back into this process's own endpoint, in the same folder.
        EXPECT_EQ(launch->put_Launcher(&mine), S_OK);
        IUnknown* back = nullptr;
        EXPECT_EQ(launch->get_Launcher(&back), S_OK);
        EXPECT_EQ(back, static_cast<IUnknown*>(&mine));
        if (back) back->Release();
        EXPECT_EQ(launch->put_Launcher(nullptr), S_OK);
        launch->Release();
        // The server's release of our object comes as a call into this thread.
        const auto deadline = Clock::now() + seconds(10);
        MSG message;
        while (mine.Held() != 0 && Clock::now() < deadline) {
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    if (published) RuntimeScope::End(record.pid, record.startTime);
    setenv("TARN_RUNTIME_DIR", m_scope.Folder().c_str(), 1);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(published);
    EXPECT_GT(record.endpoint.size(), sizeof(sockaddr_un::sun_path));
    EXPECT_EQ(mine.Held(), 0u);
}

// The class object's server goes before CreateInstance reaches it: CoCreateInstance asks once
// more, and a fresh server answers.
TEST_F(Activation, CreateInstanceAsksAgainWhenTheServerWentAfterHandingOutItsClassObject)
{
    Register();
    Child ending("ending", File("ending"), File("release"));
    ChildReport report;
    ASSERT_TRUE(ReadReport(File("ending"), &report));
    IUnknown* launch = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, (void**)&launch), S_OK);
    EXPECT_EQ(ending.Wait(seconds(10)), 0) << "the first server went";
    Publication record;
    ASSERT_TRUE(Published(&record));
    EXPECT_NE(record.pid, report.server);
    if (launch) launch->Release();
}
