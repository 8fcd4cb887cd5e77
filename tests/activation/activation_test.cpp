// Activation between real processes: the server as it is built, registered into the test's own
// store, started on demand for clients in other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "launch/Identifiers.h"
#include "platform/posix/base/guid_text.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/activation/server_start.h"
#include "platform/posix/com/remote/endpoint.h"
#include "tests/activation/runtime_scope.h"
#include "tests/activation/server_processes.h"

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

// Each test: its own runtime folder and store, COM on the test thread, and nothing left running.
class Activation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        SetServerStartLimit(30000);
    }
    void TearDown() override
    {
        m_scope.EndServers();
        CoUninitialize();
        SetServerStartLimit(30000);
    }

    // The server registers itself into the test's store, as an installer would run it.
    void Register()
    {
        std::string program = TARN_SERVER, option = "/RegServer";
        char* arguments[] = {program.data(), option.data(), nullptr};
        pid_t child;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
    struct Case {
        const char* name;
        Publication stale;
    } cases[] = {{"its process ended", ended}, {"its endpoint refuses", deaf}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.stale.clsid = CLSID_Launch;
        c.stale.endpoint = m_scope.Folder() + "/endpoint-nobody";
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
