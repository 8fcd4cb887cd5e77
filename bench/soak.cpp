// Clients come and go for a while, some killed with SIGKILL in the middle of their calls; the
// server must give back what they held and end on schedule after the last one.
//
//   bench_soak [seconds=600] [clients at once=4] [end bound in seconds=6.5] [memory slack in KB=1024]
//
// An anchor client holds the server for the whole run. The server's descriptors, connections
// and memory are taken once the anchor and a first wave of clients have come and gone, and
// again after the last client: descriptors and connections must be back where they were,
// memory within the slack (1 MB; a sanitized build keeps freed memory in quarantine and needs more). Then the anchor leaves, and the server must end within the bound (its
// idle pause is 5 s and its teardown 1 s; the half second more is for its exit on a busy machine). Exit status 0 when all of that holds.
// The run has a runtime folder and a store of its own and leaves nothing running.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Guarded.h"
#include "bench/support/ServerWatch.h"
#include "examples/Token.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/posix/com/remote/activator.h"
#include "platform/system.h"
#include "tests/support/child_process.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A Launch object, with "up" printed for the run; null, with the reason printed, when there is none.
ILaunch* ReachServer()
{
    ILaunch* launch = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)&launch);
    std::printf(SUCCEEDED(hr) ? "up\n" : "failed 0x%08X\n", (unsigned)hr);
    std::fflush(stdout);
    return SUCCEEDED(hr) ? launch : nullptr;
}

// A client: calls of every kind for `millis`, its own object stored for others to call; it
// tolerates failures (the object it gets may belong to a client that was just killed).
int ClientRole(long millis, unsigned seed)
{
    if (FAILED(CoInitialize(nullptr))) return 1;
    ILaunch* launch = ReachServer();
    if (!launch) return 2;
    std::mt19937 random(seed);
    auto* mine = new Token;
    DISPID dispid = 0;
    std::u16string member = u"Launcher";
    LPOLESTR names[] = {member.data()};
    launch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    const auto deadline = Clock::now() + milliseconds(millis);
    while (Clock::now() < deadline) {
        switch (random() % 4) {
        case 0: launch->put_Launcher(mine); break;
        case 1: {
            IUnknown* launcher = nullptr;
            if (SUCCEEDED(launch->get_Launcher(&launcher)) && launcher) launcher->Release();
            break;
        }
        case 2: {
            DISPPARAMS none{};
            VARIANT result;
            VariantInit(&result);
            launch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                           nullptr);
            VariantClear(&result);
            break;
        }
        default: {
            IClassFactory* factory = nullptr;
            if (FAILED(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                        (void**)&factory)))
                break;
            factory->LockServer(TRUE);
            ILaunch* other = nullptr;
            if (SUCCEEDED(factory->CreateInstance(nullptr, IID_ILaunch, (void**)&other))) other->Release();
            factory->LockServer(FALSE);
            factory->Release();
        }
        }
    }
    launch->Release();
    mine->Release();
    CoUninitialize();
    return 0;
}

// Holds the server until its input closes.
int AnchorRole()
{
    if (FAILED(CoInitialize(nullptr))) return 1;
    ILaunch* launch = ReachServer();
    if (!launch) return 2;
    char byte;
    while (read(0, &byte, 1) > 0) {}
    launch->Release();
    CoUninitialize();
    return 0;
}

// The server's count of connections, asked by a process that has none open yet (its own is not counted).
int DescribeRole()
{
    Publication record;
    if (!Server(&record)) return 1;
    tarn::com::remote::EndpointDescription description;
    if (FAILED(tarn::com::remote::DescribeEndpoint(record.endpoint, &description))) return 2;
    std::printf("%u\n", description.connections - 1);
    return 0;
}

struct Level {
    size_t fds = 0;
    long rssKb = 0;
    long connections = 0;
};

Level Measure(pid_t server)
{
    Level level;
    level.fds = FdCount(server);
    level.rssKb = RssKb(server);
    ChildProcess describe({ThisProgram(), "describe"});
    level.connections = std::atol(describe.Line(kBound).c_str());
    if (describe.Wait(kBound) != 0) level.connections = -1;
    return level;
}

class Soak {
public:
    Soak(long seconds, int clients, double endBound, long memorySlackKb)
        : m_seconds(seconds), m_clients(clients), m_endBound(endBound), m_memorySlackKb(memorySlackKb),
          m_dir(m_runtime.Dir())
    {
    }

    int Go()
    {
        ChildProcess registration({TARN_SERVER, "/RegServer"});
        if (registration.Wait(kBound) != 0) Fail("the server did not register");
        ChildProcess anchor({ThisProgram(), "anchor"}, ChildOptions().PipeInput());
        if (anchor.Line(kBound) != "up") Fail("the anchor could not reach the server");
        Publication server;
        if (!Server(&server)) Fail("no server");

        // A first wave brings the server to its working size; then the levels to return to.
        Wave(std::min<long>(5, m_seconds), 0);
        Settle();
        const Level start = Measure(server.pid);
        std::printf("start: %zu fds, %ld connections, RSS %ld KB\n", start.fds, start.connections, start.rssKb);

        Wave(m_seconds, 1);
        Settle();
        const Level end = Measure(server.pid);
        std::printf("end:   %zu fds, %ld connections, RSS %ld KB (%+ld KB)\n", end.fds, end.connections, end.rssKb,
                    end.rssKb - start.rssKb);
        std::printf("clients: %d started, %d ended by themselves, %d killed mid-call\n", m_started, m_ended, m_killed);

        bool good = true;
        if (end.fds != start.fds) good = Problem("the server's descriptors did not return to their starting level");
        if (end.connections != start.connections) good = Problem("the server's connections did not return");
        if (end.rssKb - start.rssKb > m_memorySlackKb) good = Problem("the server's memory grew by more than the slack");
        Publication now;
        if (!Server(&now) || now.pid != server.pid) good = Problem("the server was replaced during the run");

        // The anchor is the last client: the server must end on schedule.
        anchor.CloseInput();
        if (anchor.Wait(kBound) != 0) good = Problem("the anchor failed");
        const auto left = Clock::now();
        using tarn::com::ProcessStartTime;
        while (ProcessStartTime(server.pid) == server.startTime && Clock::now() - left < std::chrono::seconds(60))
            std::this_thread::sleep_for(milliseconds(5));
        const double took = std::chrono::duration<double>(Clock::now() - left).count();
        if (ProcessStartTime(server.pid) == server.startTime) {
            good = Problem("the server still runs a minute after its last client");
        } else {
            std::printf("the server ended %.2f s after its last client (bound %.1f s)\n", took, m_endBound);
            if (took > m_endBound) good = Problem("the server ended late");
        }
        std::printf("%s\n", good ? "soak passed" : "soak FAILED");
        return good ? 0 : 1;
    }

private:
    bool Problem(const char* what)
    {
        std::printf("problem: %s\n", what);
        return false;
    }

    // Lets the server take in the last departures.
    void Settle() { std::this_thread::sleep_for(milliseconds(1500)); }

    // Keeps `m_clients` clients running for `seconds`: each lives up to a second and a half;
    // one in three is killed somewhere in the middle.
    void Wave(long seconds, unsigned salt)
    {
        std::mt19937 random(1234 + salt);
        struct Running {
            std::unique_ptr<ChildProcess> process;
            Clock::time_point killAt;
            bool kill;
        };
        std::vector<Running> running;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline || !running.empty()) {
            while (Clock::now() < deadline && (int)running.size() < m_clients) {
                long life = 100 + (long)(random() % 1400);
                Running client;
                client.process = std::make_unique<ChildProcess>(std::vector<std::string>{
                    ThisProgram(), "client", std::to_string(life), std::to_string(random())});
                const std::string line = client.process->Line(kBound);
                if (line != "up") Fail("a client could not reach the server: " + (line.empty() ? "no answer" : line));
                client.kill = random() % 3 == 0;
                client.killAt = Clock::now() + milliseconds(random() % (life + 1));
                running.push_back(std::move(client));
                ++m_started;
            }
            for (auto it = running.begin(); it != running.end();) {
                if (it->kill && Clock::now() >= it->killAt) {
                    it->process.reset();  // SIGKILL
                    ++m_killed;
                    it = running.erase(it);
                    continue;
                }
                if (!it->kill && it->process->Exited()) {
                    ++m_ended;
                    it = running.erase(it);
                    continue;
                }
                ++it;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

    long m_seconds;
    int m_clients;
    double m_endBound;
    long m_memorySlackKb;
    OwnRuntime m_runtime;
    std::string m_dir;
    int m_started = 0, m_ended = 0, m_killed = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "client" && argc > 3) return ClientRole(std::atol(argv[2]), (unsigned)std::strtoul(argv[3], nullptr, 10));
    if (role == "anchor") return AnchorRole();
    if (role == "describe") return DescribeRole();
    const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    const double endBound = argc > 3 ? std::atof(argv[3]) : 6.5;
    const long memorySlackKb = argc > 4 ? std::atol(argv[4]) : 1024;
    if (seconds <= 0 || clients <= 0 || endBound <= 0 || memorySlackKb < 0) {
        std::fprintf(stderr, "usage: bench_soak [seconds=600] [clients at once=4] [end bound in seconds=6.5] "
                             "[memory slack in KB=1024]\n");
        return 2;
    }
    return Guarded([&] { return Soak(seconds, clients, endBound, memorySlackKb).Go(); });
}
