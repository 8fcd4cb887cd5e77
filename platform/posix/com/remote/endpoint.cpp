#include "com/remote/endpoint.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/decimal.h"
#include "com/apartment.h"
#include "com/remote/socket_address.h"
#include "com/runtime_folder.h"
#include "kernel/detached_thread.h"
#include "kernel/thread_queue.h"

namespace tarn::com::remote {
namespace {

// How many connections may wait to be accepted.
constexpr int kBacklog = 64;
// How long connections may wait while the thread that takes them does something else, before
// the accepting thread takes them instead: far less than a peer gives us to say hello.
constexpr int kCoverMs = 100;

struct Listener {
    std::mutex lock;
    std::string path;
    // Shared with the accepting thread and a taker's watch, which may outlive its use here.
    std::shared_ptr<FileDescriptor> listening;
    AcceptConnection accept = nullptr;
    uint32_t apartment = kFreeThreaded;
    int Socket() const { return listening ? listening->Get() : -1; }
    // The activating apartment's thread takes new connections in its waits, so that a client's
    // first call wakes one thread, not two; the accepting thread only covers for it when the
    // alarm says it has not waited for a while, and after it ends.
    DWORD taker = 0;
    std::shared_ptr<tarn::kernel::BusyAlarm> alarm;
};

Listener& Own()
{
    static Listener* listener = new Listener;
    return *listener;
}

// Who takes the connections now: a thread with its alarm, or none (the accepting thread).
DWORD Taker(std::shared_ptr<tarn::kernel::BusyAlarm>* alarm)
{
    Listener& own = Own();
    std::lock_guard<std::mutex> guard(own.lock);
    *alarm = own.alarm;
    return own.alarm ? own.taker : 0;
}

int ListeningSocket()
{
    Listener& own = Own();
    std::lock_guard<std::mutex> guard(own.lock);
    return own.Socket();
}

// Held from taking a socket off the backlog until its connection is served, so that
// AcceptWaiting finds every connection made before it either served or still waiting. Never
// destroyed: the accepting thread may run while the process exits.
std::mutex& Accepting()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Takes what waits on the backlog; false once nothing does.
bool AcceptOne(int listening, AcceptConnection accept)
{
    int socket = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return false;
    accept(FileDescriptor(socket));
    return true;
}

// Hands on up to `limit` of the connections that wait on the backlog.
void TakeWaiting(int limit)
{
    std::lock_guard<std::mutex> guard(Accepting());
    int listening;
    AcceptConnection accept;
    {
        Listener& own = Own();
        std::lock_guard<std::mutex> listener(own.lock);
        listening = own.Socket();
        accept = own.accept;
    }
    if (listening < 0 || !accept) return;
    for (int taken = 0; taken < limit && AcceptOne(listening, accept); ++taken) {
    }
}

std::string EndpointName(pid_t pid, uint64_t startTime)
{
    return "endpoint-" + std::to_string(pid) + "-" + std::to_string(startTime);
}

bool ParseEndpointName(std::string_view name, pid_t* pid, uint64_t* startTime)
{
    constexpr std::string_view kPrefix = "endpoint-";
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    const size_t dash = name.find('-');
    uint64_t number = 0;
    if (dash == std::string_view::npos || !ParseDecimal(name.substr(0, dash), INT32_MAX, &number) ||
        !ParseDecimal(name.substr(dash + 1), UINT64_MAX, startTime))
        return false;
    *pid = (pid_t)number;
    return true;
}

enum class Taken { All, Again, OutOfDescriptors, Broken };

Taken TakeAll(int listening, AcceptConnection accept)
{
    std::lock_guard<std::mutex> guard(Accepting());
    while (AcceptOne(listening, accept)) {
    }
    switch (errno) {
    case EAGAIN: return Taken::All;
    case EINTR:
    case ECONNABORTED: return Taken::Again;
    case EMFILE:
    case ENFILE: return Taken::OutOfDescriptors;
    default: return Taken::Broken;
    }
}

void AcceptLoop(std::shared_ptr<FileDescriptor> listening, AcceptConnection accept, CoverConnections cover)
{
    const int socket = listening->Get();
    for (bool take = true;;) {
        if (take) {
            Taken taken = TakeAll(socket, accept);
            if (taken == Taken::Broken) break;
            if (taken == Taken::OutOfDescriptors) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (taken != Taken::All) continue;
        }
        std::shared_ptr<tarn::kernel::BusyAlarm> alarm;
        const DWORD taker = Taker(&alarm);
        // While another thread takes the connections, only a hang-up of the socket or the alarm
        // wakes this one.
        pollfd waiting[2] = {{socket, POLLIN, 0}, {-1, POLLIN, 0}};
        if (taker) {
            waiting[0].events = 0;
            waiting[1].fd = alarm->Timer();
        }
        take = false;
        if (poll(waiting, 2, -1) < 0) continue;
        // A socket shut down for a new endpoint reports a hang-up while accept4 goes on saying
        // EAGAIN: that ends this one.
        if (waiting[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        if (!taker) {
            take = true;
            continue;
        }
        if (!waiting[1].revents) continue;
        alarm->Heard();
        // The taker has not waited since the alarm started, maybe for long: what waits is taken
        // here, and the alarm looks again later.
        if (!tarn::kernel::IsWaiting(taker)) {
            take = true;
            if (cover) cover();
            alarm->Arm();
        }
    }
    // Shut down for a new endpoint, or broken: either way this one is done. Let go under the
    // lock, so that AcceptWaiting never takes its number for another socket's.
    std::lock_guard<std::mutex> guard(Accepting());
    listening.reset();
}

// The socket this process made, removed as it exits normally; a killed process leaves it for
// ListEndpoints to remove. Plain storage, since exit runs while other threads may hold locks.
char g_madePath[PATH_MAX];
std::atomic<pid_t> g_madeBy{0};

void RemoveOwnSocket()
{
    // A forked child inherits the handler, not the socket.
    if (g_madeBy.load() == getpid()) unlink(g_madePath);
}

void NoteOwnSocket(const std::string& path)
{
    static const bool registered = std::atexit(RemoveOwnSocket) == 0;
    (void)registered;
    g_madeBy = 0;
    if (path.size() >= sizeof g_madePath) return;
    std::memcpy(g_madePath, path.c_str(), path.size() + 1);
    g_madeBy = getpid();
}

// Where this process listens, or would, in `folder`.
std::string OwnEndpointIn(const std::string& folder)
{
    pid_t pid = 0;
    const uint64_t startTime = OwnStartTime(&pid);
    return folder + "/" + EndpointName(pid, startTime);
}

HRESULT OwnPath(std::string* path)
{
    std::string folder, problem;
    HRESULT hr = RuntimeFolder(&folder, &problem);
    if (FAILED(hr)) return hr;
    *path = OwnEndpointIn(folder);
    return S_OK;
}

HRESULT Listen(std::string* path, std::shared_ptr<FileDescriptor>* socket, AcceptConnection accept,
               CoverConnections cover)
{
    std::string made;
    HRESULT hr = OwnPath(&made);
    if (FAILED(hr)) return hr;
    sockaddr_un address{};
    FileDescriptor folder;
    if (FAILED(hr = SocketAddress(made, &address, &folder))) return hr;
    // Not blocking, so that AcceptWaiting can take what waits from any thread.
    FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening) return E_OUTOFMEMORY;
    // A socket of this name is left from an earlier process with our pid and start time: none lives.
    unlink(made.c_str());
    if (bind(listening.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(made.c_str(), 0600) != 0 || listen(listening.Get(), kBacklog) != 0) {
        int error = errno;
        unlink(made.c_str());
        return error == EACCES ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_CANTOPEN);
    }
    // The accepting thread and a taker's watch own the socket; we keep it only to shut it down.
    auto shared = std::make_shared<FileDescriptor>(std::move(listening));
    auto loop = [shared, accept, cover]() mutable { AcceptLoop(std::move(shared), accept, cover); };
    if (!tarn::kernel::StartDetached(loop)) {
        unlink(made.c_str());
        return E_OUTOFMEMORY;
    }
    NoteOwnSocket(made);
    *path = made;
    *socket = std::move(shared);
    return S_OK;
}

// Makes `thread` (of a single-threaded apartment) take the connections in its waits, in place
// of whoever did; the caller holds the listener's lock.
void MakeTaker(Listener& own, DWORD thread)
{
    if (own.taker == thread || !own.listening) return;
    if (own.taker) {
        tarn::kernel::UnwatchSocket(own.taker, own.Socket());
        tarn::kernel::SetBusyAlarm(own.taker, nullptr);
        own.taker = 0;
    }
    auto alarm = std::make_shared<tarn::kernel::BusyAlarm>(kCoverMs);
    if (alarm->Timer() < 0) return;
    std::shared_ptr<FileDescriptor> watched = own.listening;
    auto readable = [watched] {
        // A socket given up for a new endpoint hangs up: it is no longer watched.
        if (ListeningSocket() != watched->Get()) {
            tarn::kernel::UnwatchSocket(GetCurrentThreadId(), watched->Get());
            return;
        }
        // One a wake: the socket stays readable while more wait, and asking again only to hear
        // that none does would cost each activation a system call.
        TakeWaiting(1);
    };
    auto gone = [thread] {
        Listener& own = Own();
        std::lock_guard<std::mutex> guard(own.lock);
        if (own.taker != thread) return;
        own.taker = 0;
        // The accepting thread takes the connections again.
        if (own.alarm) own.alarm->Ring();
    };
    if (!tarn::kernel::WatchSocket(thread, own.Socket(), readable, gone)) return;
    if (!tarn::kernel::SetBusyAlarm(thread, alarm)) {
        tarn::kernel::UnwatchSocket(thread, own.Socket());
        return;
    }
    // The accepting thread waits on the new alarm from its next look on; the old one rings
    // that look in. A thread that never waits is covered for from the first interval on.
    auto old = std::exchange(own.alarm, alarm);
    own.taker = thread;
    alarm->Arm();
    if (old) old->Ring();
}

}  // namespace

HRESULT OpenEndpoint(std::string* path, AcceptConnection accept, CoverConnections cover)
{
    if (!path) return E_POINTER;
    path->clear();
    Listener& own = Own();
    std::lock_guard<std::mutex> guard(own.lock);
    struct stat about {};
    if (!own.path.empty() && lstat(own.path.c_str(), &about) != 0) {
        // Our socket was taken away with its folder: nobody can reach us there, so listen anew.
        shutdown(own.Socket(), SHUT_RDWR);
        own.path.clear();
        own.listening.reset();
    }
    if (own.path.empty()) {
        const DWORD taker = std::exchange(own.taker, 0);
        HRESULT hr = Listen(&own.path, &own.listening, accept, cover);
        if (FAILED(hr)) return hr;
        own.accept = accept;
        if (taker) MakeTaker(own, taker);
    }
    // Class objects are asked for on a single-threaded apartment that opened or uses the
    // endpoint, while it lives; the free-threaded apartment otherwise.
    uint32_t apartment = CurrentApartmentId();
    if (apartment && (own.apartment == kFreeThreaded || !FindApartment(own.apartment))) {
        own.apartment = apartment;
        MakeTaker(own, GetCurrentThreadId());
    }
    *path = own.path;
    return S_OK;
}

void AcceptWaiting()
{
    // What waited when the call began fits in the backlog; a flood of new connections after it
    // does not keep the caller here.
    TakeWaiting(kBacklog);
}

HRESULT EndpointPath(std::string* path)
{
    Listener& own = Own();
    std::lock_guard<std::mutex> guard(own.lock);
    // A socket taken away with its folder is no address to give: we listen anew where the
    // folder is now, as LocalEndpoint will, and a hello must name that place.
    struct stat about {};
    if (!own.path.empty() && lstat(own.path.c_str(), &about) == 0) {
        *path = own.path;
        return S_OK;
    }
    // Only a name: the folder is made and checked when we listen there.
    *path = OwnEndpointIn(RuntimeFolderPath());
    return S_OK;
}

std::string ListeningEndpoint()
{
    Listener& own = Own();
    std::lock_guard<std::mutex> guard(own.lock);
    return own.path;
}

uint32_t ActivatorApartment()
{
    Listener& own = Own();
    std::lock_guard<std::mutex> guard(own.lock);
    if (!FindApartment(own.apartment)) own.apartment = kFreeThreaded;
    return own.apartment;
}

bool EndpointOwner(const std::string& path, pid_t* pid, uint64_t* startTime)
{
    const size_t slash = path.rfind('/');
    return ParseEndpointName(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1), pid, startTime);
}

bool IsEndpointOf(const std::string& path, pid_t pid, uint64_t startTime)
{
    pid_t named = 0;
    uint64_t started = 0;
    return EndpointOwner(path, &named, &started) && named == pid && started == startTime && pid > 0;
}

std::vector<std::string> ListEndpoints()
{
    std::vector<std::string> found;
    std::string folder;
    if (FAILED(RuntimeFolder(&folder))) return found;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return found;
    while (dirent* entry = readdir(listing)) {
        pid_t pid = 0;
        uint64_t startTime = 0;
        if (!ParseEndpointName(entry->d_name, &pid, &startTime)) continue;
        std::string path = folder + "/" + entry->d_name;
        // A pid may be reused; the start time tells the process that made the socket from a later one.
        if (ProcessStartTime(pid) != startTime) {
            unlink(path.c_str());
            continue;
        }
        found.push_back(path);
    }
    closedir(listing);
    return found;
}

}  // namespace tarn::com::remote
