// Clients come and go for a while, some killed with SIGKILL in the middle of their calls; the
// server must give back what they held and end on schedule after the last one.
//
//   bench_soak [seconds=600] [clients at once=4] [end bound in seconds=6.5] [memory slack in KB=1024] [stop]
//
// With "stop", every call of a client is bounded (2 s, through call cancellation), a sharer keeps
// its own object in Launcher for the others to call, and during the measured wave the sharer and
// one client in three are stopped with SIGSTOP for 3 s and then continued: no client that was not
// stopped itself may wait longer than its bound (plus a second for scheduling).
//
// An anchor client holds the server for the whole run. The server's descriptors, connections
// and memory are taken once the anchor and a first wave of clients have come and gone, and
// again after the last client: descriptors and connections must be back where they were,
// memory within the slack (1 MB; a sanitized build keeps freed memory in quarantine and needs more). Then the anchor leaves, and the server must end within the bound (its
// idle pause is 5 s and its teardown 1 s; the half second more is for its exit on a busy machine). Exit status 0 when all of that holds.
// The run has a runtime folder and a store of its own and leaves nothing running.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

constexpr unsigned kCallBoundSeconds = 2;
constexpr long kStoppedMillis = (kCallBoundSeconds + 1) * 1000;

// Cancels whatever call the creating thread waits in, `seconds` after it began.
class CallBound {
public:
    explicit CallBound(unsigned seconds)
    {
        if (!seconds || FAILED(CoEnableCallCancellation(nullptr))) return;
        const DWORD caller = GetCurrentThreadId();
        m_watcher = std::thread([this, caller, seconds] {
            while (!m_stop) {
                CoCancelCall(caller, seconds);
                std::this_thread::sleep_for(milliseconds(20));
            }
        });
    }
    ~CallBound()
    {
        m_stop = true;
        if (m_watcher.joinable()) m_watcher.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

// A client: calls of every kind for `millis`, its own object stored for others to call; it
// tolerates failures (the object it gets may belong to a client that was just killed, or one
// that is stopped). With a bound, it ends by printing the longest it waited for one call.
int ClientRole(long millis, unsigned seed, unsigned boundSeconds)
{
    if (FAILED(CoInitialize(nullptr))) return 1;
    CallBound bound(boundSeconds);
    long longest = 0;
    auto timed = [&](auto call) {
        const auto began = Clock::now();
        call();
        longest = std::max<long>(longest, std::chrono::duration_cast<milliseconds>(Clock::now() - began).count());
    };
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
        case 0: timed([&] { launch->put_Launcher(mine); }); break;
        case 1: {
            IUnknown* launcher = nullptr;
            timed([&] { launch->get_Launcher(&launcher); });
            if (launcher) launcher->Release();
            break;
        }
        case 2: {
            DISPPARAMS none{};
            VARIANT result;
            VariantInit(&result);
            timed([&] {
                launch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                               nullptr);
            });
            VariantClear(&result);
            break;
        }
        default: {
            IClassFactory* factory = nullptr;
            HRESULT hr = E_FAIL;
            timed([&] {
                hr = CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)&factory);
            });
            if (FAILED(hr)) break;
            timed([&] { factory->LockServer(TRUE); });
            ILaunch* other = nullptr;
            timed([&] { hr = factory->CreateInstance(nullptr, IID_ILaunch, (void**)&other); });
            if (SUCCEEDED(hr)) other->Release();
            timed([&] { factory->LockServer(FALSE); });
            factory->Release();
        }
        }
    }
    launch->Release();
    mine->Release();
    if (boundSeconds) std::printf("longest %ld\n", longest);
    CoUninitialize();
    return 0;
}

// Keeps an object of its own in Launcher, and serves calls to it, until its input closes.
int SharerRole()
{
    if (FAILED(CoInitialize(nullptr))) return 1;
    CallBound bound(kCallBoundSeconds);
    ILaunch* launch = ReachServer();
    if (!launch) return 2;
    auto* mine = new Token;
    launch->put_Launcher(mine);
    MSG message;
    for (;;) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 10) > 0) {
            char byte;
            if (read(0, &byte, 1) <= 0) break;
        }
        // Others replace it now and then; it comes back.
        IUnknown* held = nullptr;
        if (SUCCEEDED(launch->get_Launcher(&held)) && held) held->Release();
        else launch->put_Launcher(mine);
    }
    launch->put_Launcher(nullptr);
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
    Soak(long seconds, int clients, double endBound, long memorySlackKb, bool stopping)
        : m_seconds(seconds), m_clients(clients), m_endBound(endBound), m_memorySlackKb(memorySlackKb),
          m_stopping(stopping), m_dir(m_runtime.Dir())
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
        std::unique_ptr<ChildProcess> sharer;
        if (m_stopping) {
            sharer = std::make_unique<ChildProcess>(std::vector<std::string>{ThisProgram(), "sharer"},
                                                    ChildOptions().PipeInput());
            if (sharer->Line(kBound) != "up") Fail("the sharer could not reach the server");
            m_sharer = sharer.get();
        }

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
        if (m_stopping) {
            std::printf("stopped for %ld ms: %d clients and the sharer %d time(s); longest wait of a client that "
                        "ran on: %ld ms (bound %u s)\n",
                        kStoppedMillis, m_stopped, m_sharerStops, m_longest, kCallBoundSeconds);
            if (m_longest > (long)kCallBoundSeconds * 1000 + 1000) good = Problem("a client waited past its bound");
            if (m_sharerStops == 0) good = Problem("the sharer was never stopped");
            if (m_unreported > 0) good = Problem("a client that ran on did not say how long it waited");
        }

        if (end.fds != start.fds) good = Problem("the server's descriptors did not return to their starting level");
        if (end.connections != start.connections) good = Problem("the server's connections did not return");
        if (end.rssKb - start.rssKb > m_memorySlackKb) good = Problem("the server's memory grew by more than the slack");
        Publication now;
        if (!Server(&now) || now.pid != server.pid) good = Problem("the server was replaced during the run");

        // The anchor is the last client: the server must end on schedule.
        if (sharer) {
            sharer->CloseInput();
            if (sharer->Wait(kBound) != 0) good = Problem("the sharer failed");
            m_sharer = nullptr;
        }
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
            Clock::time_point stopAt, continueAt;
            bool stop = false, stopped = false;
        };
        // Stopping happens in the measured wave only, whose levels must come back all the same.
        const bool stopping = m_stopping && salt != 0;
        const auto stopSharerAt = Clock::now() + std::chrono::seconds(seconds) / 3;
        auto continueSharerAt = Clock::time_point::max();
        std::vector<Running> running;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline || !running.empty()) {
            while (Clock::now() < deadline && (int)running.size() < m_clients) {
                long life = 100 + (long)(random() % 1400);
                Running client;
                client.process = std::make_unique<ChildProcess>(std::vector<std::string>{
                    ThisProgram(), "client", std::to_string(life), std::to_string(random()),
                    std::to_string(m_stopping ? kCallBoundSeconds : 0)});
                const std::string line = client.process->Line(kBound);
                if (line != "up") Fail("a client could not reach the server: " + (line.empty() ? "no answer" : line));
                client.kill = random() % 3 == 0;
                client.killAt = Clock::now() + milliseconds(random() % (life + 1));
                client.stop = stopping && !client.kill && random() % 3 == 0;
                client.stopAt = Clock::now() + milliseconds(random() % (life + 1));
                running.push_back(std::move(client));
                ++m_started;
            }
            if (stopping && m_sharer && m_sharerStops == 0 && Clock::now() >= stopSharerAt) {
                m_sharer->Signal(SIGSTOP);
                ++m_sharerStops;
                continueSharerAt = Clock::now() + milliseconds(kStoppedMillis);
            }
            if (m_sharer && Clock::now() >= continueSharerAt) {
                m_sharer->Signal(SIGCONT);
                continueSharerAt = Clock::time_point::max();
            }
            for (auto it = running.begin(); it != running.end();) {
                if (it->stop && !it->stopped && Clock::now() >= it->stopAt) {
                    it->process->Signal(SIGSTOP);
                    it->stopped = true;
                    it->continueAt = Clock::now() + milliseconds(kStoppedMillis);
                    ++m_stopped;
                }
                if (it->stopped && it->continueAt != Clock::time_point::max() && Clock::now() >= it->continueAt) {
                    it->process->Signal(SIGCONT);
                    it->continueAt = Clock::time_point::max();
                }
                if (it->kill && Clock::now() >= it->killAt) {
                    it->process.reset();  // SIGKILL
                    ++m_killed;
                    it = running.erase(it);
                    continue;
                }
                if (!it->kill && it->process->Exited()) {
                    ++m_ended;
                    // A client that was stopped itself counts its own stop as waiting.
                    if (m_stopping && !it->stopped) {
                        const std::string line = it->process->Line(std::chrono::seconds(1));
                        if (line.rfind("longest ", 0) == 0) m_longest = std::max(m_longest, std::atol(line.c_str() + 8));
                        else ++m_unreported;
                    }
                    it = running.erase(it);
                    continue;
                }
                ++it;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        if (m_sharer && continueSharerAt != Clock::time_point::max()) m_sharer->Signal(SIGCONT);
    }

    long m_seconds;
    int m_clients;
    double m_endBound;
    long m_memorySlackKb;
    bool m_stopping;
    OwnRuntime m_runtime;
    std::string m_dir;
    int m_started = 0, m_ended = 0, m_killed = 0, m_stopped = 0, m_sharerStops = 0, m_unreported = 0;
    long m_longest = 0;
    ChildProcess* m_sharer = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string role = argc > 1 ? argv[1] : "";
    if (role == "client" && argc > 4)
        return ClientRole(std::atol(argv[2]), (unsigned)std::strtoul(argv[3], nullptr, 10),
                          (unsigned)std::strtoul(argv[4], nullptr, 10));
    if (role == "sharer") return SharerRole();
    if (role == "anchor") return AnchorRole();
    if (role == "describe") return DescribeRole();
    const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    const double endBound = argc > 3 ? std::atof(argv[3]) : 6.5;
    const long memorySlackKb = argc > 4 ? std::atol(argv[4]) : 1024;
    const bool stopping = argc > 5 && std::string(argv[5]) == "stop";
    if (seconds <= 0 || clients <= 0 || endBound <= 0 || memorySlackKb < 0 || (argc > 5 && !stopping)) {
        std::fprintf(stderr, "usage: bench_soak [seconds=600] [clients at once=4] [end bound in seconds=6.5] "
                             "[memory slack in KB=1024] [stop]\n");
        return 2;
    }
    return Guarded([&] { return Soak(seconds, clients, endBound, memorySlackKb, stopping).Go(); });
}
