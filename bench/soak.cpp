// Clients come and go for a while, some killed with SIGKILL in the middle of their calls; the
// server must give back what they held and end on schedule after the last one.
//
//   bench_soak [seconds=600] [clients at once=4] [end bound in seconds=6.5] [memory slack in KB=1024] [stop] [hostile]
//
// Every client checks what it is answered: a call fails it unless the failure is another
// process's doing (the object in Launcher belongs to a client that was killed or is stopped, or
// nothing is stored). A client that fails ends the run with a problem.
//
// With "hostile", a raw peer among the clients of the measured wave does, over and over, what no
// well-behaved client does: counts that would overflow, releases of more than it holds,
// LockServer(FALSE) it never locked, requests for other apartments and for objects it was never
// given, put_Launcher calls nested in the server's calls back to it (answered wrongly or never),
// frames left unfinished; and then leaves abruptly.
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
#include "tests/remote/raw_peer.h"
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

constexpr HRESULT kNothingStored = 0x800A0001;

// Whether the calling thread's error object says that the object a call handed over belongs to
// a process that did not answer (killed, or stopped).
bool OwnerDidNotAnswer()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return false;
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->Release();
    const std::u16string prefix = u"the process ";
    const bool named = text && SysStringLen(text) >= prefix.size() &&
                       std::u16string(text, prefix.size()) == prefix;
    SysFreeString(text);
    return named;
}

// A client: calls of every kind for `millis`, its own object stored for others to call. Only
// the reading of Launcher may fail, and only for another process's reasons: the object stored
// may belong to a client that was just killed, or one that is stopped; or nothing is stored.
// Any other failure is printed ("failed ...") and the client ends with 3. With a bound, it ends
// by printing the longest it waited for one call.
int ClientRole(long millis, unsigned seed, unsigned boundSeconds)
{
    if (FAILED(CoInitialize(nullptr))) return 1;
    CallBound bound(boundSeconds);
    bool failed = false;
    // A call that was cancelled at its bound is the stopping's doing, not the server's.
    auto must = [&](const char* what, HRESULT hr) {
        if (SUCCEEDED(hr) || (boundSeconds && hr == RPC_E_CALL_CANCELED)) return;
        std::printf("failed %s: 0x%08X\n", what, (unsigned)hr);
        failed = true;
    };
    auto mayFindNothing = [&](const char* what, HRESULT hr) {
        if (hr == kNothingStored || hr == DISP_E_EXCEPTION || OwnerDidNotAnswer()) return;
        must(what, hr);
    };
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
    must("GetIDsOfNames", launch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid));
    const auto deadline = Clock::now() + milliseconds(millis);
    while (Clock::now() < deadline) {
        HRESULT hr = E_FAIL;
        switch (random() % 4) {
        case 0:
            timed([&] { hr = launch->put_Launcher(mine); });
            must("put_Launcher", hr);
            break;
        case 1: {
            IUnknown* launcher = nullptr;
            timed([&] { hr = launch->get_Launcher(&launcher); });
            mayFindNothing("get_Launcher", hr);
            if (launcher) launcher->Release();
            break;
        }
        case 2: {
            DISPPARAMS none{};
            VARIANT result;
            VariantInit(&result);
            timed([&] {
                hr = launch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                    nullptr, nullptr);
            });
            mayFindNothing("Invoke", hr);
            VariantClear(&result);
            break;
        }
        default: {
            IClassFactory* factory = nullptr;
            timed([&] {
                hr = CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)&factory);
            });
            must("CoGetClassObject", hr);
            if (FAILED(hr)) break;
            timed([&] { hr = factory->LockServer(TRUE); });
            must("LockServer(TRUE)", hr);
            const bool locked = SUCCEEDED(hr);
            ILaunch* other = nullptr;
            timed([&] { hr = factory->CreateInstance(nullptr, IID_ILaunch, (void**)&other); });
            must("CreateInstance", hr);
            if (SUCCEEDED(hr)) other->Release();
            if (locked) {
                timed([&] { hr = factory->LockServer(FALSE); });
                must("LockServer(FALSE)", hr);
            }
            factory->Release();
        }
        }
    }
    launch->Release();
    mine->Release();
    if (boundSeconds) std::printf("longest %ld\n", longest);
    CoUninitialize();
    return failed ? 3 : 0;
}

// A raw peer of the server: says hello as itself and then misbehaves (see the top), until its
// input closes; then prints how many rounds it played.
void Misbehave(raw_peer::RawPeer& rogue, std::mt19937& random)
{
    using namespace raw_peer;
    Record factory, launch;
    if (FAILED(rogue.Activate(CLSID_Launch, IID_IClassFactory, &factory))) return;
    if (FAILED(rogue.Create(factory, IID_ILaunch, &launch))) return;
    Reply reply;
    // Counts that would overflow, and releases of more than it holds.
    rogue.Count(launch, kRemoteAddRef, 0xFFFFFFFF);
    rogue.Count(launch, kRemoteAddRef, 0x7FFFFFFF);
    rogue.Count(launch, kRemoteAddRef, 0x7FFFFFFF);
    rogue.Count(launch, kRemoteRelease, 0xFFFFFFFF);
    rogue.Count(factory, kRemoteAddRef, 0xFFFFFFFF);
    // Unlocks it never locked.
    rogue.Call(factory.apartment, factory.object, IID_IClassFactory, 4, Words({0}), &reply);
    rogue.Call(factory.apartment, factory.object, IID_IClassFactory, 4, Words({0}), &reply);
    // Other apartments, and objects it was never given.
    rogue.Call(kFreeThreaded, launch.object, IID_ILaunch, 8, Null(), &reply);
    rogue.Call(77 + random() % 100, launch.object, IID_ILaunch, 7, {}, &reply);
    Record other = launch;
    other.object = 1 + random() % 64;
    rogue.Count(other, kRemoteRelease, 1000);
    rogue.Call(other.apartment, other.object, IID_ILaunch, 8, Null(), &reply);
    rogue.Call(other.apartment, other.object, IID_IClassFactory, 4, Words({0}), &reply);
    // Objects of its own passed on with a token: the server calls back to count a reference, and
    // the next put comes inside that call, a few deep; the calls back are refused or never answered.
    const std::string own = OwnEndpoint();
    std::vector<uint64_t> callbacks;
    const unsigned depth = 1 + random() % 4;
    for (unsigned i = 0; i < depth; ++i) {
        rogue.Request(launch.apartment, launch.object, IID_ILaunch, 8, Passed(own, 1, 1 + i, IID_IUnknown, 1 + i));
        const size_t before = callbacks.size();
        for (int wait = 0; wait < 100 && callbacks.size() == before; ++wait) {
            if (!rogue.Drain(
                    20,
                    [&](Frame& frame) {
                        if (frame.kind == FrameKind::Request && frame.callId) callbacks.push_back(frame.callId);
                    },
                    [&] { return callbacks.size() > before; }))
                return;
        }
    }
    for (size_t i = 0; i < callbacks.size(); ++i)
        if (random() % 2) rogue.Answer(callbacks[callbacks.size() - 1 - i], E_FAIL);
    // A frame left unfinished.
    if (random() % 2) {
        auto bytes = EncodeFrame([&] {
            Frame frame;
            frame.kind = FrameKind::Request;
            frame.callId = 99;
            frame.request.apartment = launch.apartment;
            frame.request.object = launch.object;
            frame.request.iid = IID_ILaunch;
            frame.request.method = 8;
            frame.request.arguments = Null();
            return frame;
        }());
        bytes.resize(1 + random() % (bytes.size() - 1));
        rogue.SendBytes(bytes);
    }
}

int HostileRole(unsigned seed)
{
    std::mt19937 random(seed);
    std::printf("up\n");
    long rounds = 0;
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 0) > 0) {
            char byte;
            if (read(0, &byte, 1) <= 0) break;
        }
        Publication record;
        if (Server(&record)) {
            raw_peer::RawPeer rogue(record.endpoint);
            if (rogue.Connected()) {
                Misbehave(rogue, random);
                ++rounds;
            }
        }  // and leaves, whatever is under way
        std::this_thread::sleep_for(milliseconds(random() % 20));
    }
    std::printf("rounds %ld\n", rounds);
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
    Soak(long seconds, int clients, double endBound, long memorySlackKb, bool stopping, bool hostile)
        : m_seconds(seconds), m_clients(clients), m_endBound(endBound), m_memorySlackKb(memorySlackKb),
          m_stopping(stopping), m_hostile(hostile), m_dir(m_runtime.Dir())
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

        // The hostile peer plays through the measured wave, and has left before the levels are taken.
        std::unique_ptr<ChildProcess> hostile;
        if (m_hostile) {
            hostile = std::make_unique<ChildProcess>(std::vector<std::string>{ThisProgram(), "hostile", "4321"},
                                                     ChildOptions().PipeInput());
            if (hostile->Line(kBound) != "up") Fail("the hostile peer did not start");
        }
        Wave(m_seconds, 1);
        std::string rounds;
        if (hostile) {
            hostile->CloseInput();
            rounds = hostile->Line(kBound);
            if (hostile->Wait(kBound) != 0) rounds.clear();
        }
        Settle();
        const Level end = Measure(server.pid);
        std::printf("end:   %zu fds, %ld connections, RSS %ld KB (%+ld KB)\n", end.fds, end.connections, end.rssKb,
                    end.rssKb - start.rssKb);
        std::printf("clients: %d started, %d ended by themselves, %d killed mid-call, %d failed\n", m_started, m_ended,
                    m_killed, m_failed);
        bool good = true;
        if (m_failed > 0) good = Problem("a client failed");
        if (m_hostile) {
            std::printf("hostile peer: %s\n", rounds.empty() ? "did not end properly" : rounds.c_str());
            if (rounds.rfind("rounds ", 0) != 0 || std::atol(rounds.c_str() + 7) == 0)
                good = Problem("the hostile peer did not play");
        }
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
                    bool reported = false;
                    for (std::string line; !(line = it->process->Line(std::chrono::seconds(1))).empty();) {
                        // A client that was stopped itself counts its own stop as waiting.
                        if (line.rfind("longest ", 0) == 0 && !it->stopped) {
                            m_longest = std::max(m_longest, std::atol(line.c_str() + 8));
                            reported = true;
                        }
                        if (line.rfind("failed ", 0) == 0 && m_failed < 5) std::printf("a client %s\n", line.c_str());
                    }
                    if (m_stopping && !it->stopped && !reported) ++m_unreported;
                    if (it->process->ExitCode() != 0) ++m_failed;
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
    bool m_hostile;
    OwnRuntime m_runtime;
    std::string m_dir;
    int m_started = 0, m_ended = 0, m_killed = 0, m_failed = 0, m_stopped = 0, m_sharerStops = 0, m_unreported = 0;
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
    if (role == "hostile" && argc > 2) return HostileRole((unsigned)std::strtoul(argv[2], nullptr, 10));
    const long seconds = argc > 1 ? std::atol(argv[1]) : 600;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    const double endBound = argc > 3 ? std::atof(argv[3]) : 6.5;
    const long memorySlackKb = argc > 4 ? std::atol(argv[4]) : 1024;
    bool stopping = false, hostile = false, known = true;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        stopping = stopping || option == "stop";
        hostile = hostile || option == "hostile";
        known = known && (option == "stop" || option == "hostile");
    }
    if (seconds <= 0 || clients <= 0 || endBound <= 0 || memorySlackKb < 0 || !known) {
        std::fprintf(stderr, "usage: bench_soak [seconds=600] [clients at once=4] [end bound in seconds=6.5] "
                             "[memory slack in KB=1024] [stop] [hostile]\n");
        return 2;
    }
    return Guarded([&] { return Soak(seconds, clients, endBound, memorySlackKb, stopping, hostile).Go(); });
}
