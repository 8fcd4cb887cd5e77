// Calls between processes, side by side in one run, each figure also as a ratio to a raw Unix
// socket round trip between two processes (the yardstick). Not a Google Benchmark program:
// most figures need several processes, so this one runs itself in roles; the activating client
// is bench_client.
//
//   bench_calls [rounds]        all figures (rounds of the in-process loops, default 15)
//
// The run has a runtime folder and a registry store of its own (the server registers into it),
// and a second runtime folder with a server of its own, so that a process that has activated
// once can activate again over a new connection. It ends every process it started. Figures are medians over rounds, interleaved so that a
// machine whose speed drifts moves all of them alike.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Guarded.h"
#include "bench/support/Measure.h"
#ifdef TARN_BENCH_DBUS
#include "bench/support/DbusActivation.h"
#endif
#include "bench/support/ServerWatch.h"
#include "examples/Token.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/runtime_folder.h"
#include "platform/system.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

using namespace bench;

constexpr size_t kMessage = 64;  // about the size of a call's frame
constexpr int kLoadClients = 8;
constexpr int kLoadCalls = 10000;

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// fork, exec and wait, as a shell runs a command; nanoseconds. Unless `anyStatus`, the
// program must succeed.
double ForkExecWait(const std::vector<std::string>& arguments, bool anyStatus = false)
{
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double took = NanosSince(start);
    if (!WIFEXITED(status) || (!anyStatus && WEXITSTATUS(status) != 0)) Fail(arguments[0] + " did not exit cleanly");
    return took;
}

ILaunch* CreateLaunch()
{
    ILaunch* launch = nullptr;
    Check(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch), "CoCreateInstance");
    return launch;
}

// ---- roles: the other processes of the run ----

// The far end of the yardsticks: echoes fixed-size messages until the connection closes; with
// `each`, then waits for the next connection, as a server's accepting thread would.
int EchoRole(const char* path, bool each)
{
    int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (bind(listening, (sockaddr*)&address, sizeof address) != 0 || listen(listening, 64) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    do {
        int peer = accept(listening, nullptr, nullptr);
        if (peer < 0) return 1;
        char message[kMessage];
        for (bool open = true; open;) {
            size_t got = 0;
            while (open && got < kMessage) {
                ssize_t step = read(peer, message + got, kMessage - got);
                if (step <= 0) open = false;
                else got += (size_t)step;
            }
            if (open && write(peer, message, kMessage) != (ssize_t)kMessage) open = false;
        }
        close(peer);
    } while (each);
    return 0;
}

// One 64-byte round trip over `socket`.
void RoundTrip(int socket)
{
    char message[kMessage] = {};
    if (write(socket, message, kMessage) != (ssize_t)kMessage) Fail("echo write");
    size_t got = 0;
    while (got < kMessage) {
        ssize_t step = read(socket, message + got, kMessage - got);
        if (step <= 0) Fail("echo read");
        got += (size_t)step;
    }
}

int Dial(const std::string& path)
{
    int dialed = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(dialed, (sockaddr*)&address, sizeof address) != 0) Fail("connect to echo");
    return dialed;
}

// Keeps an object of its own in the server's Launcher and serves it until its input closes.
int HoldRole()
{
    Check(CoInitialize(nullptr), "CoInitialize");
    ILaunch* launch = CreateLaunch();
    auto* token = new Token;
    Check(launch->put_Launcher(token), "put_Launcher");
    token->Release();
    const DWORD thread = GetCurrentThreadId();
    std::thread([thread] {
        char byte;
        while (read(0, &byte, 1) > 0) {}
        PostThreadMessageA(thread, WM_QUIT, 0, 0);
    }).detach();
    std::printf("held\n");
    std::fflush(stdout);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    launch->Release();
    CoUninitialize();
    return 0;
}

// One of the load's clients: its calls start when told, and it prints how long they took.
int LoadRole()
{
    Check(CoInitialize(nullptr), "CoInitialize");
    ILaunch* launch = CreateLaunch();
    IUnknown* kept = nullptr;  // keeps the object's proxy, as a client that uses it would
    Check(launch->get_Launcher(&kept), "get_Launcher");
    std::printf("ready\n");
    std::fflush(stdout);
    char go;
    if (read(0, &go, 1) != 1) return 1;
    const auto start = Clock::now();
    for (int i = 0; i < kLoadCalls; ++i) {
        IUnknown* launcher = nullptr;
        Check(launch->get_Launcher(&launcher), "get_Launcher");
        launcher->Release();
    }
    std::printf("%.0f\n", NanosSince(start));
    std::fflush(stdout);
    kept->Release();
    launch->Release();
    CoUninitialize();
    return 0;
}

// ---- the run ----

struct Figure {
    std::string name;
    std::vector<double> samples;  // nanoseconds
};

class Run {
public:
    explicit Run(int rounds) : m_rounds(rounds), m_dir(m_runtime.Dir()) {}

    int Go()
    {
        std::printf("calls between processes: %d rounds, medians; load average %s\n", m_rounds, LoadAverage().c_str());
        if (ForkExecWait({TARN_SERVER, "/RegServer"}) <= 0) Fail("register");
        ProcessStarts();
        Calls();
        return 0;
    }

private:
    static std::string LoadAverage()
    {
        std::ifstream in("/proc/loadavg");
        std::string one, five;
        in >> one >> five;
        return one + " " + five;
    }

    // The median, its ratio to the yardstick's median, and the spread of the samples.
    void Print(const char* name, const std::vector<double>& samples, double yardstick, const char* target = "")
    {
        const double nanos = Median(samples);
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
        std::printf("  %-58s %10.1f us  %7.2fx  (%.1f-%.1f us)  %s\n", name, nanos / 1000, nanos / yardstick,
                    *low / 1000, *high / 1000, target);
    }

    // Whole processes: cold activation next to fork+exec+wait of a static trivial program and
    // of the server doing nothing. Done first, while this process has no threads.
    void ProcessStarts()
    {
        std::vector<double> trivial, idleServer, cold, coldTwoSteps;
        for (int i = 0; i < std::max(5, m_rounds); ++i) {
            for (int j = 0; j < 3; ++j) trivial.push_back(ForkExecWait({TARN_TRIVIAL}));
            setenv("TARN_REGISTRY", ":memory:", 1);
            // What it finds to remove in an empty store, and its exit code, do not matter here.
            idleServer.push_back(ForkExecWait({TARN_SERVER, "/UnregServer"}, true));
            setenv("TARN_REGISTRY", (m_dir + "/registry.db").c_str(), 1);
            for (const char* way : {"one", "two-step"}) {
                const std::string folder = m_dir + "/cold" + std::to_string(i) + way;
                ChildProcess client({TARN_BENCH_CLIENT, "activate", folder, way});
                std::string line = client.Line(kBound);
                if (client.Wait(kBound) != 0 || line.empty()) Fail("cold activation");
                double took = 0;
                int pid = 0;
                unsigned long long startTime = 0;
                std::sscanf(line.c_str(), "%lf %d %llu", &took, &pid, &startTime);
                (std::strcmp(way, "one") == 0 ? cold : coldTwoSteps).push_back(took);
                Publication record;
                record.pid = pid;
                record.startTime = startTime;
                EndServer(record);
            }
        }
        const double base = Median(trivial);
        std::printf("whole processes (ratio to fork+exec+wait of a static trivial program):\n");
        Print("fork+exec+wait, static trivial program", trivial, base);
        Print("fork+exec+wait, tarnlauncher /UnregServer, empty store", idleServer, base);
        Print("cold activation (server not running), CoCreateInstance", cold, base, "target <= 3x, and <= the D-Bus row");
        Print("  the same in two steps: class object, then CreateInstance", coldTwoSteps, base);
#ifdef TARN_BENCH_DBUS
        std::string skipped;
        std::vector<double> dbus = DbusColdCalls(m_dir, ThisProgram(), (int)cold.size(), &skipped);
        if (skipped.empty()) Print("D-Bus call that starts its stopped service (private bus)", dbus, base);
        else std::printf("  D-Bus row skipped: %s\n", skipped.c_str());
#else
        std::printf("  D-Bus row skipped: built without libdbus\n");
#endif
    }

    void Calls()
    {
        // The yardstick's far end, and the server with an object of a third process in its Launcher.
        const std::string socketPath = m_dir + "/echo", eachPath = m_dir + "/echo-each";
        ChildProcess echo({ThisProgram(), "echo", socketPath});
        if (echo.Line(kBound) != "ready") Fail("echo");
        ChildProcess echoEach({ThisProgram(), "echo-each", eachPath});
        if (echoEach.Line(kBound) != "ready") Fail("echo for each connection");
        int yard = Dial(socketPath);

        Check(CoInitialize(nullptr), "CoInitialize");
        ChildProcess holder({ThisProgram(), "hold"}, ChildOptions().PipeInput());
        if (holder.Line(kBound) != "held") Fail("holder");
        Publication server;
        if (!Server(&server)) Fail("no server");
        // A second server, in a runtime folder of its own, for activations over a new connection.
        const std::string secondFolder = m_dir + "/second";
        const std::string firstFolder = getenv("TARN_RUNTIME_DIR");
        setenv("TARN_RUNTIME_DIR", secondFolder.c_str(), 1);
        ChildProcess secondHolder({ThisProgram(), "hold"}, ChildOptions().PipeInput());
        const bool secondHeld = secondHolder.Line(kBound) == "held";
        Publication second;
        const bool secondFound = Server(&second);
        setenv("TARN_RUNTIME_DIR", firstFolder.c_str(), 1);
        if (!secondHeld || !secondFound) Fail("second server");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long idleRss = RssKb(server.pid);
        const size_t idleFds = FdCount(server.pid);

        ILaunch* launch = CreateLaunch();
        IUnknown* kept = nullptr;
        Check(launch->get_Launcher(&kept), "get_Launcher");
        DISPID dispid = 0;
        std::u16string member = u"Launcher";
        LPOLESTR names[] = {member.data()};
        Check(launch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid), "GetIDsOfNames");
        IUnknown* mine[2] = {new Token, new Token};

        const int calls = 2000;
        std::vector<Figure> figures = {{"raw Unix socket round trip, 64 bytes each way", {}},
                                       {"get_Launcher of the server's own object (Launch itself)", {}},
                                       {"get_Launcher of a third process's object, then Release", {}},
                                       {"  the same, the caller keeping a reference of its own to it", {}},
                                       {"IDispatch::Invoke by DISPID (looked up once)", {}},
                                       {"put_Launcher with an object of the caller's", {}},
                                       {"activation, connection kept (class object, CreateInstance)", {}},
                                       {"raw Unix socket connect, then one round trip", {}}};
        std::vector<std::function<void()>> steps = {
            [&] { RoundTrip(yard); },
            [&] {
                IUnknown* launcher = nullptr;
                Check(launch->get_Launcher(&launcher), "get_Launcher");
                launcher->Release();
            },
            [&] {
                IUnknown* launcher = nullptr;
                Check(launch->get_Launcher(&launcher), "get_Launcher");
                launcher->Release();
            },
            [&] {
                IUnknown* launcher = nullptr;
                Check(launch->get_Launcher(&launcher), "get_Launcher");
                launcher->Release();
            },
            [&] {
                DISPPARAMS none{};
                VARIANT result;
                VariantInit(&result);
                Check(launch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                     nullptr, nullptr),
                      "Invoke");
                VariantClear(&result);
            },
            [&, flip = 0]() mutable {
                Check(launch->put_Launcher(mine[flip ^= 1]), "put_Launcher");
            },
            [&] {
                IClassFactory* factory = nullptr;
                Check(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)&factory),
                      "CoGetClassObject");
                ILaunch* made = nullptr;
                Check(factory->CreateInstance(nullptr, IID_ILaunch, (void**)&made), "CreateInstance");
                made->Release();
                factory->Release();
            },
            [&] {
                int dialed = Dial(eachPath);
                RoundTrip(dialed);
                close(dialed);
            },
        };
        // What Launcher holds while a figure is taken: an object that lives in the server (the
        // Launch object itself), then the third process's, which stays for the rest of the round;
        // the first time with no reference of the caller's to it, as tarnctl ping has none.
        std::vector<double> fresh, reconnected, freshTwoSteps, reconnectedTwoSteps;
        for (int round = 0; round < m_rounds; ++round) {
            for (size_t i = 0; i < steps.size(); ++i) {
                if (i == 1) Check(launch->put_Launcher(launch), "put_Launcher");
                if (i == 2) {
                    Check(launch->put_Launcher(kept), "put_Launcher");
                    kept->Release();
                    kept = nullptr;
                }
                const int count = i >= 6 ? calls / 10 : calls;
                const auto start = Clock::now();
                for (int call = 0; call < count; ++call) steps[i]();
                figures[i].samples.push_back(NanosSince(start) / count);
                if (i == 2) Check(launch->get_Launcher(&kept), "get_Launcher");
            }
            // The third process's object goes back, for the next round and for the load.
            Check(launch->put_Launcher(kept), "put_Launcher");
            // Activation by a process that has no connection yet: a spread of a few hundred
            // microseconds from one process to the next, so eight of each way a round. First the
            // machine settles from the loops above: for some 100 ms after a second of calls at
            // full speed, its scheduler still counts the processors busy and puts client and
            // server on one, and the first clients measured some 45 us more (200 against 155 us
            // here) than the same ones later.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int i = 0; i < 16; ++i) {
                const bool twoSteps = i % 2 == 1;
                ChildProcess client({TARN_BENCH_CLIENT, "reconnect", secondFolder, twoSteps ? "two-step" : "one"});
                std::string line = client.Line(kBound);
                double first = 0, then = 0;
                if (client.Wait(kBound) != 0 || std::sscanf(line.c_str(), "%lf %lf", &first, &then) != 2)
                    Fail("warm activation");
                (twoSteps ? freshTwoSteps : fresh).push_back(first);
                (twoSteps ? reconnectedTwoSteps : reconnected).push_back(then);
            }
        }
        const double yardstick = Median(figures[0].samples);
        const char* targets[] = {"", "", "target <= 1.5x", "", "target <= 2x", "", "(connection kept)", ""};
        std::printf("calls between two processes (ratio to the raw socket round trip):\n");
        for (size_t i = 0; i < figures.size(); ++i) Print(figures[i].name.c_str(), figures[i].samples, yardstick, targets[i]);
        std::printf("  %-58s %10s     %7.2fx  target <= 1.2x\n", "  a third process's object / the server's own", "",
                    Median(figures[2].samples) / Median(figures[1].samples));
        Print("warm activation: connect, CoCreateInstance", reconnected, yardstick, "target <= 5x");
        Print("  the same in two steps: class object, then CreateInstance", reconnectedTwoSteps, yardstick);
        Print("  a fresh process's first CoCreateInstance", fresh, yardstick, "target <= 20x");
        Print("  a fresh process's first, in two steps", freshTwoSteps, yardstick);

        Load(launch, server, yardstick, idleRss, idleFds);

        mine[0]->Release();
        mine[1]->Release();
        kept->Release();
        launch->Release();
        CoUninitialize();
        close(yard);
        echo.Wait(kBound);
        secondHolder.CloseInput();
        if (secondHolder.Wait(kBound) != 0) Fail("second holder");
        EndServer(second);
        holder.CloseInput();
        if (holder.Wait(kBound) != 0) Fail("holder");
        // The server ends by itself once its last client is gone.
        const auto gone = Clock::now();
        using tarn::com::ProcessStartTime;
        while (ProcessStartTime(server.pid) == server.startTime && Clock::now() - gone < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool ended = ProcessStartTime(server.pid) != server.startTime;
        std::printf("server %s %.2f s after its last client (target 5 + 1 s)\n", ended ? "ended" : "still ran",
                    NanosSince(gone) / 1e9);
        EndServer(server);
    }

    void Load(ILaunch* launch, const Publication& server, double yardstick, long idleRss, size_t idleFds)
    {
        (void)launch;
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (int i = 0; i < kLoadClients; ++i) {
            clients.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{ThisProgram(), "load"}, ChildOptions().PipeInput()));
        }
        for (auto& client : clients)
            if (client->Line(kBound) != "ready") Fail("load client");
        const long before = RssKb(server.pid);
        const auto start = Clock::now();
        for (auto& client : clients) client->Tell("go");
        std::vector<double> perClient;
        for (auto& client : clients) perClient.push_back(std::atof(client->Line(std::chrono::seconds(600)).c_str()));
        const double wall = NanosSince(start);
        const long after = RssKb(server.pid);
        for (auto& client : clients)
            if (client->Wait(kBound) != 0) Fail("load client");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long afterGone = RssKb(server.pid);
        const double total = (double)kLoadClients * kLoadCalls;
        std::printf("load: %d clients x %d get_Launcher calls\n", kLoadClients, kLoadCalls);
        std::printf("  %.0f calls/s in all (%.1f us per call of the whole; median client %.1f us per call, %.2fx)\n",
                    total / (wall / 1e9), wall / total / 1000, Median(perClient) / kLoadCalls / 1000,
                    Median(perClient) / kLoadCalls / yardstick);
        std::printf("  server RSS: idle %ld KB (target <= 4096); before load %ld KB, after %ld KB (growth %+ld KB, "
                    "target <= 1024), clients gone %ld KB\n",
                    idleRss, before, after, after - before, afterGone);
        std::printf("  server fds: idle %zu, clients gone %zu\n", idleFds, FdCount(server.pid));
    }

    int m_rounds;
    OwnRuntime m_runtime;
    std::string m_dir;
};

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string role = argc > 1 ? argv[1] : "";
    return Guarded([&] {
        if (role == "echo" && argc > 2) return EchoRole(argv[2], false);
        if (role == "echo-each" && argc > 2) return EchoRole(argv[2], true);
        if (role == "hold") return HoldRole();
        if (role == "load") return LoadRole();
#ifdef TARN_BENCH_DBUS
        if (role == "dbus-service") return DbusServiceRole();
#endif
        int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
        if (rounds <= 0) rounds = 15;
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return Run(rounds).Go();
    });
}
