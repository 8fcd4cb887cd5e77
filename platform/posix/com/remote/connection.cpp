#include "com/remote/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/faults.h"
#include "base/file_descriptor.h"
#include "base/lock_order.h"
#include "com/activation/deadlines.h"
#include "com/activation/start_report.h"
#include "com/apartment.h"
#include "com/call_wait.h"
#include "com/class_table.h"
#include "com/remote/frame.h"
#include "com/remote/free_threaded_workers.h"
#include "com/remote/marshal.h"
#include "com/remote/socket_address.h"
#include "com/runtime_folder.h"
#include "kernel/detached_thread.h"
#include "kernel/thread_queue.h"

namespace tarn::com::remote {
namespace {

// What a peer process holds here, shared by its connections and released with the last.
struct Peer {
    uint32_t connections = 0;
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> references;
    std::map<std::pair<uint32_t, IClassFactory*>, uint32_t> locks;
    std::map<uint64_t, IUnknown*> holds;
};

struct Pending {
    HRESULT delivered = RPC_E_DISCONNECTED;
    Reply reply;
    Frame description;
    bool described = false;
    bool late = false;  // its caller stopped waiting; the reply, if it comes, is discarded
    tarn::kernel::ReplyWait wait;
};

class SocketConnection;

struct Connections {
    tarn::RankedMutex lock{tarn::LockRank::Connections};
    std::map<std::string, std::shared_ptr<SocketConnection>> byEndpoint;
    std::vector<std::shared_ptr<SocketConnection>> live;
    std::map<std::string, Peer> peers;
    uint64_t nextToken = 1;
};

// The bytes of unfinished frames that all connections together hold.
std::atomic<size_t>& BufferedInput()
{
    static std::atomic<size_t> total{0};
    return total;
}

// Never destroyed: reader threads may still close connections while the process exits.
Connections& OpenConnections()
{
    static Connections* all = new Connections;
    return *all;
}

// Who is at the other end, as the kernel says: a process of this user, named by its pid. False
// for another user's.
bool PeerOfOurs(int socket, pid_t* pid)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    if (credentials.uid != geteuid()) return false;
    *pid = credentials.pid;
    return true;
}

// Sends what the socket takes now without waiting; false when the connection is broken.
bool SendSome(int socket, const uint8_t* bytes, size_t size, size_t* sent)
{
    *sent = 0;
    uint32_t planned = 0;
    if (tarn::faults::Take(tarn::faults::Point::send, &planned)) {
        errno = (int)planned;
        return errno == EAGAIN;
    }
    while (*sent < size) {
        ssize_t step = send(socket, bytes + *sent, size - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (step <= 0) return false;
        *sent += (size_t)step;
    }
    return true;
}

// Releases what a departed peer held, on the threads the objects belong to.
void ReleasePeer(Peer peer)
{
    for (auto& [token, proxy] : peer.holds) proxy->Release();
    std::map<uint32_t, std::vector<std::pair<IClassFactory*, uint32_t>>> locks;
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint32_t>>> references;
    for (auto& [key, count] : peer.locks) locks[key.first].emplace_back(key.second, count);
    for (auto& [key, count] : peer.references) references[key.first].emplace_back(key.second, count);
    std::vector<uint32_t> apartments;
    for (auto& entry : locks) apartments.push_back(entry.first);
    for (auto& entry : references)
        if (!locks.count(entry.first)) apartments.push_back(entry.first);
    for (uint32_t id : apartments) {
        auto apartment = FindApartment(id);
        auto theirLocks = locks[id];
        auto theirReferences = references[id];
        auto release = [apartment, theirLocks, theirReferences](bool run) {
            // Locks first: LockServer(FALSE) needs the class object that a reference may be keeping.
            for (auto& [factory, count] : theirLocks) {
                for (uint32_t i = 0; run && i < count; ++i) factory->LockServer(FALSE);
                factory->Release();
            }
            if (!run || !apartment) return;
            for (auto& [object, count] : theirReferences) apartment->stubs.ReleaseReferences(object, count);
        };
        if (!apartment || apartment->threadId == 0) {
            release(apartment != nullptr);
            continue;
        }
        // The peer may have passed a reference on just before it left, whose new holder's count
        // is on its way here. Without its queue, the apartment let go of its stubs as it ended:
        // only our own references on the factories are left.
        ReleaseAfterArrivals(apartment, release);
    }
}

bool PostTo(const std::shared_ptr<Apartment>& apartment, tarn::kernel::Task task)
{
    std::lock_guard<tarn::RankedMutex> guard(apartment->postLock);
    return !apartment->closed && tarn::kernel::PostTask(apartment->threadId, std::move(task));
}

// Takes in, on the calling thread, what has reached this process by now: the connections that
// wait to be accepted, and the frames that wait on the sockets this thread watches, whose
// requests are queued behind what is queued already.
void TakeInArrived()
{
    AcceptWaiting();
    tarn::kernel::ServeWatchedSockets();
}

class SocketConnection;

// The connections to which this thread owes Claimed frames. Shared with the work that sends
// them before the thread sleeps, which may run after this thread's other variables are gone.
struct OwedClaims {
    std::vector<std::weak_ptr<SocketConnection>> connections;
    bool scheduled = false;
};
thread_local std::shared_ptr<OwedClaims> t_owed;

// What one read of a connection takes at most: in a buffer of the reading thread's, not on its
// stack, where it would put every call made from the reader on pages that a new thread or
// process has yet to touch.
constexpr size_t kReceiveBuffer = 64 * 1024;

uint8_t* ReceiveBuffer()
{
    thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReceiveBuffer]);
    return buffer.get();
}

void SendOwedClaims(OwedClaims& owed);
// Has the flusher send the connection's outbox as its socket takes it; false when there is no
// flusher and none can be started.
bool FlushLater(std::shared_ptr<SocketConnection> connection);

class SocketConnection final : public Connection, public std::enable_shared_from_this<SocketConnection> {
public:
    // With no `peerEndpoint`, an accepted peer: its hello names its endpoint, whose start time
    // /proc confirms later (AfterHello), and `peerStart` is not used.
    SocketConnection(FileDescriptor socket, std::string peerEndpoint, pid_t peerPid, uint64_t peerStart)
        : socket_(std::move(socket)), peerEndpoint_(std::move(peerEndpoint)), peerPid_(peerPid), peerStart_(peerStart),
          accepted_(peerEndpoint_.empty()), greeting_(std::make_shared<tarn::kernel::ReplyWait>()),
          greetingThread_(GetCurrentThreadId()) {}
    ~SocketConnection() override { Charge(0); }

    // Says hello (or, with `holdHello`, has it go out with the first frame we send) and starts
    // reading: on `owner`'s thread (a single-threaded apartment, whose waits watch the socket
    // beside its queue, so that calls into it need no other thread), or on a reader thread of its
    // own. The connection lives while it is open.
    bool Start(const std::string& ownEndpoint, DWORD owner, bool holdHello)
    {
        Frame hello;
        hello.kind = FrameKind::Hello;
        // Our endpoint's name carries our pid: asking the kernel again would cost each connection
        // a system call, a microsecond or two.
        pid_t own = 0;
        uint64_t started = 0;
        hello.pid = (uint32_t)(EndpointOwner(ownEndpoint, &own, &started) ? own : getpid());
        hello.endpoint = ownEndpoint;
        if (holdHello) {
            std::lock_guard<tarn::RankedMutex> guard(writeLock_);
            held_ = EncodeFrame(hello);
        } else if (!Send(hello)) {
            return false;
        }
        {
            Connections& all = OpenConnections();
            std::lock_guard<tarn::RankedMutex> guard(all.lock);
            all.live.push_back(shared_from_this());
            if (!peerEndpoint_.empty()) Join(all);
        }
        auto self = shared_from_this();
        {
            std::lock_guard<tarn::RankedMutex> guard(lock_);
            owner_ = owner;
        }
        auto readable = [self] {
            // A closed socket stays readable; the thread stops watching it.
            if (!self->ReadSome(false)) tarn::kernel::UnwatchSocket(GetCurrentThreadId(), self->socket_.Get());
        };
        if (owner && tarn::kernel::WatchSocket(owner, socket_.Get(), readable, [self] { self->Orphaned(); })) return true;
        {
            std::lock_guard<tarn::RankedMutex> guard(lock_);
            owner_ = 0;
        }
        if (tarn::kernel::StartDetached([self] { self->Read(); })) return true;
        Close();
        return false;
    }

    HRESULT Call(const Request& request, Reply* reply) override { return Exchange(request, reply, nullptr); }

    HRESULT CallGreeted(const Request& request, Reply* reply, DWORD helloMs) override
    {
        return Exchange(request, reply, &helloMs);
    }

    HRESULT Exchange(const Request& request, Reply* reply, const DWORD* helloMs)
    {
        Frame frame;
        frame.kind = FrameKind::Request;
        frame.request = request;
        auto pending = std::make_shared<Pending>();
        if (!Begin(&frame, pending)) return RPC_E_DISCONNECTED;
        // The request went out behind our hello; the peer's hello comes before its reply.
        if (helloMs) {
            HRESULT heard = AwaitHello(*helloMs);
            if (FAILED(heard)) {
                GiveUp(frame.callId);
                // A peer that does not say who it is may be stopped, or not one of ours: not
                // worth keeping.
                if (heard == RPC_E_TIMEOUT) Close();
                return heard;
            }
        }
        HRESULT waited = CallWait(pending->wait).Wait();
        if (FAILED(waited) && GiveUp(frame.callId)) return Unanswered(waited);
        *reply = std::move(pending->reply);
        return pending->delivered;
    }

    bool Post(const Request& request) override
    {
        Frame frame;
        frame.kind = FrameKind::Request;
        frame.request = request;
        if (!Send(frame)) return false;
        std::lock_guard<tarn::RankedMutex> guard(writeLock_);
        return outbox_.size() == outboxStart_;
    }

    HRESULT Describe(EndpointDescription* description) override
    {
        Frame frame;
        frame.kind = FrameKind::Describe;
        auto pending = std::make_shared<Pending>();
        if (!Begin(&frame, pending)) return RPC_E_DISCONNECTED;
        HRESULT waited = CallWait(pending->wait).Wait();
        if (FAILED(waited) && GiveUp(frame.callId)) return Unanswered(waited);
        if (!pending->described) return RPC_E_DISCONNECTED;
        description->pid = pending->description.pid;
        description->startTime = pending->description.startTime;
        description->classes = std::move(pending->description.classes);
        description->connections = pending->description.connections;
        return S_OK;
    }

    std::string PeerEndpoint() const override
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        return peerEndpoint_;
    }

    HRESULT Credit(uint32_t apartment, uint64_t object, uint32_t count) override
    {
        Connections& all = OpenConnections();
        std::lock_guard<tarn::RankedMutex> guard(all.lock);
        Peer* peer = OwnPeer(all);
        if (!peer) return RPC_E_DISCONNECTED;
        uint32_t& held = peer->references[{apartment, object}];
        if (count > UINT32_MAX - held) {
            if (held == 0) peer->references.erase({apartment, object});
            return RPC_E_INVALID_DATA;
        }
        held += count;
        return S_OK;
    }

    uint32_t Debit(uint32_t apartment, uint64_t object, uint32_t count) override
    {
        Connections& all = OpenConnections();
        std::lock_guard<tarn::RankedMutex> guard(all.lock);
        Peer* peer = OwnPeer(all);
        if (!peer) return 0;
        auto it = peer->references.find({apartment, object});
        if (it == peer->references.end()) return 0;
        uint32_t taken = count < it->second ? count : it->second;
        it->second -= taken;
        if (it->second == 0) peer->references.erase(it);
        return taken;
    }

    bool NoteLock(uint32_t apartment, IClassFactory* factory) override
    {
        // The ledger keeps the factory while it counts a lock; taken before the registry's lock.
        factory->AddRef();
        bool kept = false, gone = true;
        {
            Connections& all = OpenConnections();
            std::lock_guard<tarn::RankedMutex> guard(all.lock);
            if (Peer* peer = OwnPeer(all)) {
                gone = false;
                kept = peer->locks[{apartment, factory}]++ == 0;
            }
        }
        if (!kept) factory->Release();
        return !gone;
    }

    bool TakeLock(uint32_t apartment, IClassFactory* factory, IClassFactory** released) override
    {
        *released = nullptr;
        Connections& all = OpenConnections();
        std::lock_guard<tarn::RankedMutex> guard(all.lock);
        Peer* peer = OwnPeer(all);
        if (!peer) return false;
        auto it = peer->locks.find({apartment, factory});
        if (it == peer->locks.end()) return false;
        if (--it->second == 0) {
            *released = factory;
            peer->locks.erase(it);
        }
        return true;
    }

    uint64_t Hold(IUnknown* proxy) override
    {
        {
            Connections& all = OpenConnections();
            std::lock_guard<tarn::RankedMutex> guard(all.lock);
            if (Peer* peer = OwnPeer(all)) {
                uint64_t token = all.nextToken++;
                peer->holds[token] = proxy;
                return token;
            }
        }
        // The peer is gone: the proxy goes, after the lock, as its release may call out.
        proxy->Release();
        return 0;
    }

    void DropHold(uint64_t token) override
    {
        IUnknown* held = nullptr;
        {
            Connections& all = OpenConnections();
            std::lock_guard<tarn::RankedMutex> guard(all.lock);
            Peer* peer = OwnPeer(all);
            if (!peer) return;
            auto it = peer->holds.find(token);
            if (it == peer->holds.end()) return;
            held = it->second;
            peer->holds.erase(it);
        }
        held->Release();
    }

    void Claim(uint64_t token) override
    {
        Frame frame;
        frame.kind = FrameKind::Claimed;
        frame.token = token;
        Send(frame);
    }

    // Saves a send of its own on the common path: a call that returns another process's object.
    void ClaimLater(uint64_t token) override
    {
        {
            std::lock_guard<tarn::RankedMutex> guard(writeLock_);
            claims_.push_back(token);
        }
        if (!t_owed) t_owed = std::make_shared<OwedClaims>();
        std::shared_ptr<OwedClaims> owed = t_owed;
        bool listed = false;
        for (auto& connection : owed->connections) listed = listed || connection.lock().get() == this;
        if (!listed) owed->connections.push_back(weak_from_this());
        if (owed->scheduled) return;
        owed->scheduled = true;
        tarn::kernel::BeforeSleeping([owed] {
            owed->scheduled = false;
            SendOwedClaims(*owed);
        });
    }

    // Sends our hello if it still waits for a frame to go with.
    void SendHeld()
    {
        std::lock_guard<tarn::RankedMutex> guard(writeLock_);
        if (held_.empty()) return;
        std::vector<uint8_t> bytes;
        bytes.swap(held_);
        if (!Queue(bytes)) shutdown(socket_.Get(), SHUT_RDWR);
    }

    bool Accepted() const { return accepted_; }

    // Sends the claims that wait for a frame to go with, on their own.
    void SendClaims()
    {
        std::lock_guard<tarn::RankedMutex> guard(writeLock_);
        if (claims_.empty()) return;
        std::vector<uint8_t> bytes;
        TakeClaims(&bytes);
        if (!Queue(bytes)) shutdown(socket_.Get(), SHUT_RDWR);
    }

    // Sends what it can of the outbox; false once the connection is broken (it is closed then)
    // or nothing is left, so that the flusher stops watching it.
    bool Flush()
    {
        bool broken = false, left = false;
        {
            std::lock_guard<tarn::RankedMutex> guard(writeLock_);
            size_t sent = 0;
            broken = !SendSome(socket_.Get(), outbox_.data() + outboxStart_, outbox_.size() - outboxStart_, &sent);
            outboxStart_ += sent;
            if (outboxStart_ == outbox_.size() || broken) {
                outbox_.clear();
                outboxStart_ = 0;
            } else if (outboxStart_ * 2 >= outbox_.size()) {
                outbox_.erase(outbox_.begin(), outbox_.begin() + (ptrdiff_t)outboxStart_);
                outboxStart_ = 0;
            }
            left = !outbox_.empty();
            flushing_ = left;
        }
        if (broken) Close();
        return left;
    }

    int Socket() const { return socket_.Get(); }

private:
    HRESULT AwaitHello(DWORD milliseconds) override
    {
        if (heard_) return S_OK;
        // A peer that has nothing from us yet has no reason to answer.
        SendHeld();
        const int64_t deadline = SteadyNow() + (int64_t)milliseconds * 1000000;
        // The wait serves the queue of the thread that connected; any other thread only looks.
        if (GetCurrentThreadId() == greetingThread_) {
            const std::atomic<int64_t> until{deadline};
            if (!greeting_->Wait(until)) return RPC_E_TIMEOUT;
        } else {
            while (!heard_ && !IsClosed()) {
                if (SteadyNow() >= deadline) return RPC_E_TIMEOUT;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return heard_ ? S_OK : RPC_E_DISCONNECTED;
    }

    void Drop() override { Close(); }

    // The caller learns which process left it waiting.
    HRESULT Unanswered(HRESULT waited)
    {
        activation::SetErrorText("the process " + std::to_string(peerPid_) + " did not answer " +
                                 (waited == RPC_E_CALL_CANCELED ? "before the call was cancelled" : "in time"));
        return waited;
    }

    // The caller stopped waiting for `callId`: true when its reply has not come, which is then
    // discarded when it does; false when it came meanwhile (and counts).
    bool GiveUp(uint64_t callId)
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        auto it = pending_.find(callId);
        if (it == pending_.end()) return false;
        it->second->late = true;
        return true;
    }

    // Counts this connection for its peer; the caller holds the registry's lock.
    void Join(Connections& all)
    {
        all.byEndpoint.emplace(peerEndpoint_, shared_from_this());
        ++all.peers[peerEndpoint_].connections;
        joined_ = true;
    }

    Peer* OwnPeer(Connections& all)
    {
        if (!joined_) return nullptr;
        auto it = all.peers.find(peerEndpoint_);
        return it == all.peers.end() ? nullptr : &it->second;
    }

    // Never waits for the peer to read: what the socket does not take now waits in the
    // connection's outbox for the flusher. False when the connection is broken, or its peer
    // has left more than kMaxQueuedOutput unread; it is closed then.
    bool Send(const Frame& frame)
    {
        auto bytes = EncodeFrame(frame);
        bool sent;
        {
            std::lock_guard<tarn::RankedMutex> guard(writeLock_);
            if (!held_.empty() || !claims_.empty()) {
                std::vector<uint8_t> all;
                all.swap(held_);
                TakeClaims(&all);
                all.insert(all.end(), bytes.begin(), bytes.end());
                bytes.swap(all);
            }
            sent = Queue(bytes);
        }
        if (!sent) Close();
        // What this thread owes other connections goes now too: this send may be the release
        // that the peer's hold was waiting for.
        if (t_owed && !t_owed->connections.empty()) SendOwedClaims(*t_owed);
        return sent;
    }

    // Sends `bytes` after what waits in the outbox, or queues them; false when the connection
    // is broken or its peer is past the bound. The caller holds the write lock.
    bool Queue(const std::vector<uint8_t>& bytes)
    {
        size_t sent = 0;
        if (outbox_.size() == outboxStart_ && !SendSome(socket_.Get(), bytes.data(), bytes.size(), &sent)) return false;
        if (sent == bytes.size()) return true;
        // A frame is taken whole while less than the bound waits, so that any frame can go out.
        if (outbox_.size() - outboxStart_ > kMaxQueuedOutput) return false;
        outbox_.insert(outbox_.end(), bytes.begin() + (ptrdiff_t)sent, bytes.end());
        if (!flushing_ && !FlushLater(shared_from_this())) return false;
        flushing_ = true;
        return true;
    }

    // The caller holds the write lock.
    void TakeClaims(std::vector<uint8_t>* bytes)
    {
        for (uint64_t token : claims_) {
            Frame claimed;
            claimed.kind = FrameKind::Claimed;
            claimed.token = token;
            auto encoded = EncodeFrame(claimed);
            bytes->insert(bytes->end(), encoded.begin(), encoded.end());
        }
        claims_.clear();
    }

    // Registers the call and sends it; false when the connection is down.
    bool Begin(Frame* frame, const std::shared_ptr<Pending>& pending)
    {
        {
            std::lock_guard<tarn::RankedMutex> guard(lock_);
            if (closed_) return false;
            frame->callId = nextCall_++;
            pending_[frame->callId] = pending;
        }
        if (Send(*frame)) return true;
        Close();
        return true;  // the close answered it
    }

    // A reader thread's loop; its receives wait, whatever flags the socket was made with.
    void Read()
    {
        if (fcntl(socket_.Get(), F_SETFL, 0) != 0) {
            Close();
            return;
        }
        while (ReadSome(true)) {
        }
    }

    // The owning thread went away first: a reader thread takes over.
    void Orphaned()
    {
        {
            std::lock_guard<tarn::RankedMutex> guard(lock_);
            owner_ = 0;
            if (closed_) return;
        }
        auto self = shared_from_this();
        if (!tarn::kernel::StartDetached([self] { self->Read(); })) Close();
    }

    // Reads what has arrived and handles its whole frames; false once the connection is closed.
    bool ReadSome(bool block)
    {
        // Nothing that goes wrong with one connection's input (std::bad_alloc included) leaves
        // the thread that reads it: that connection closes.
        try {
            if (ReadFrames(block)) return true;
        } catch (...) {
            Close();
        }
        Charge(0);
        return false;
    }

    bool ReadFrames(bool block)
    {
        if (IsClosed()) return false;
        uint8_t* buffer = ReceiveBuffer();
        ssize_t got = recv(socket_.Get(), buffer, kReceiveBuffer, block ? 0 : MSG_DONTWAIT);
        // A planned failure takes the place of what this call brought.
        uint32_t planned = 0;
        if (tarn::faults::Take(tarn::faults::Point::recv, &planned)) {
            got = -1;
            errno = (int)planned;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got <= 0 || !Charge(decoder_.Buffered() + (size_t)got)) {
            Close();
            return false;
        }
        decoder_.Feed(buffer, (size_t)got);
        Frame frame;
        FrameDecoder::Result result;
        while ((result = decoder_.Next(&frame)) == FrameDecoder::Result::Frame) {
            if (!Handle(std::move(frame))) {
                Close();
                return false;
            }
            frame = Frame{};
        }
        if (result == FrameDecoder::Result::Malformed) {
            Close();
            return false;
        }
        Charge(decoder_.Buffered());
        return true;
    }

    // Makes this connection's share of the process's buffered input `holding` bytes; false,
    // changing nothing, when that would take all connections together past kMaxBufferedInput.
    // The reader's own.
    bool Charge(size_t holding)
    {
        std::atomic<size_t>& total = BufferedInput();
        if (holding <= charged_) {
            total -= charged_ - holding;
            charged_ = holding;
            return true;
        }
        size_t more = holding - charged_;
        size_t now = total.load();
        do {
            if (more > kMaxBufferedInput - std::min(now, kMaxBufferedInput)) return false;
        } while (!total.compare_exchange_weak(now, now + more));
        charged_ = holding;
        return true;
    }

    // Whether the calling thread is the apartment's that reads this connection in its waits.
    bool OnOwnThread() const
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        return owner_ != 0 && owner_ == GetCurrentThreadId();
    }

    bool IsClosed() const
    {
        std::lock_guard<tarn::RankedMutex> guard(lock_);
        return closed_;
    }

    // False for a frame that breaks the protocol, or that comes from a peer that is not who its
    // hello says.
    bool Handle(Frame frame)
    {
        if (frame.kind == FrameKind::Hello) {
            if (greeted_ || frame.endpoint.empty()) return false;
            // A peer is the process the kernel names; one that speaks for another is refused.
            pid_t named = 0;
            uint64_t started = 0;
            if (frame.pid != (uint32_t)peerPid_ || !EndpointOwner(frame.endpoint, &named, &started) ||
                named != peerPid_ || named <= 0)
                return false;
            if (accepted_) {
                if (!AfterHello(started)) return false;
            } else if (started != peerStart_) {
                return false;
            }
            greeted_ = true;
            heard_ = true;
            greeting_->Signal();
            Connections& all = OpenConnections();
            std::lock_guard<tarn::RankedMutex> guard(all.lock);
            if (joined_) return true;
            {
                std::lock_guard<tarn::RankedMutex> own(lock_);
                peerEndpoint_ = frame.endpoint;
            }
            Join(all);
            return true;
        }
        if (!greeted_) return false;
        // Until its start time is confirmed, a peer has only the first request answered, and
        // only when it asks the activator: that answers any process of this user alike.
        const bool activation = frame.kind == FrameKind::Request && frame.request.object == 0;
        if (checkPending_.load() && !(activation && mayPrecede_.exchange(false)) && !PeerTrue()) return false;
        switch (frame.kind) {
        case FrameKind::Request: RunRequest(std::move(frame)); return true;
        case FrameKind::Reply:
        case FrameKind::Description: return Answer(std::move(frame));
        case FrameKind::Claimed: DropHold(frame.token); return true;
        case FrameKind::Describe: SendDescription(frame.callId); return true;
        default: return false;
        }
    }

    // An accepted peer has said hello, naming `claimed` as its start time. It is owed our hello,
    // and /proc is to confirm its start: on the thread that serves it, both before the thread
    // sleeps, so that our hello goes with the reply to what came with the peer's and the read
    // follows that reply; on any other thread, now. False when /proc already says no. The
    // accepting thread says the hellos still held when it covers for a busy thread
    // (SayHeldHellos).
    bool AfterHello(uint64_t claimed)
    {
        claimedStart_ = claimed;
        mayPrecede_ = true;
        checkPending_ = true;
        if (!OnOwnThread()) {
            if (!PeerTrue()) return false;
            SendHeld();
            return true;
        }
        tarn::kernel::BeforeSleeping([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            if (self->PeerTrue()) self->SendHeld();
            else self->Close();
        });
        return true;
    }

    // Whether the accepted peer started when its hello says; read from /proc once. Under a lock
    // rather than call_once, whose end costs every connection a system call to wake waiters
    // even when there are none.
    bool PeerTrue()
    {
        if (!checkPending_.load()) return !checkFailed_.load();
        std::lock_guard<tarn::RankedMutex> guard(checkLock_);
        if (checkPending_.load()) {
            checkFailed_ = claimedStart_ == 0 || ReadStartTime(peerPid_) != claimedStart_;
            checkPending_ = false;
        }
        return !checkFailed_.load();
    }

    bool Answer(Frame frame)
    {
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard<tarn::RankedMutex> guard(lock_);
            auto it = pending_.find(frame.callId);
            if (it == pending_.end()) return false;
            pending = std::move(it->second);
            pending_.erase(it);
        }
        if (pending->late) {
            return frame.kind != FrameKind::Reply || ReleaseLate(std::move(frame.reply));
        }
        if (frame.kind == FrameKind::Reply) {
            pending->delivered = frame.delivered;
            pending->reply = std::move(frame.reply);
        } else {
            pending->description = std::move(frame);
            pending->described = true;
            pending->delivered = S_OK;
        }
        pending->wait.Signal();
        return true;
    }

    // The references that a reply nobody waits for any more carries are taken and let go, as
    // its caller would have: each claim and release reaches the process that counts it. On a
    // thread of its own, since taking one may itself be a call that this reader must answer.
    // False when there is no such thread: the connection closes then, which gives back to each
    // side what the other held.
    bool ReleaseLate(Reply reply)
    {
        if (reply.references.empty()) return true;
        auto self = shared_from_this();
        return tarn::kernel::StartDetached([self, reply = std::move(reply)] {
            CallReader reader(reply.results, Side::Caller, 0, self.get());
            for (uint32_t at : reply.references) {
                IUnknown* object = nullptr;
                if (SUCCEEDED(reader.InterfaceAt(at, &object)) && object) object->Release();
            }
        });
    }

    void SendDescription(uint64_t callId)
    {
        EndpointDescription about;
        DescribeSelf(&about);
        Frame frame;
        frame.kind = FrameKind::Description;
        frame.callId = callId;
        frame.pid = about.pid;
        frame.startTime = about.startTime;
        frame.connections = about.connections;
        frame.classes = std::move(about.classes);
        Send(frame);
    }

    void SendReply(uint64_t callId, HRESULT delivered, const tarn::com::Reply& reply)
    {
        if (callId == 0) return;
        Frame frame;
        frame.kind = FrameKind::Reply;
        frame.callId = callId;
        frame.delivered = delivered;
        frame.reply = reply;
        Send(frame);
    }

    // Runs a request in its apartment: on the apartment's thread, or for free-threaded
    // objects on a worker, so that this reader stays free for nested calls.
    void RunRequest(Frame frame)
    {
        auto self = shared_from_this();
        uint64_t callId = frame.callId;
        Request request = std::move(frame.request);
        request.from = self;
        // The runtime decides where a request runs: activation at the activator whatever the
        // peer names, anything else only in the apartment that exported the object it names,
        // so that no peer makes a single-threaded object run on another thread.
        if (request.object == 0) request.apartment = ActivatorApartment();
        auto apartment = FindApartment(request.apartment);
        if (!apartment || (request.object != 0 && !apartment->stubs.Has(request.object))) {
            SendReply(callId, RPC_E_DISCONNECTED, {});
            return;
        }
        auto run = [self, callId, request](bool go) {
            tarn::com::Reply reply;
            HRESULT delivered = RPC_E_DISCONNECTED;
            // Inside that many waits the stack is the peer's to fill; it may ask again later.
            if (go && tarn::kernel::NestedWaits() >= tarn::kernel::kMaxNestedWaits)
                delivered = RPC_E_SERVERCALL_RETRYLATER;
            else if (go)
                delivered = Dispatch(request, &reply);
            self->SendReply(callId, delivered, reply);
        };
        if (apartment->threadId == 0) {
            // A few workers take these in turn; past their backlog, or with no worker to be had,
            // the peer is asked to come back later.
            auto answer = [self, callId, run](bool go) {
                if (go) run(true);
                else self->SendReply(callId, RPC_E_SERVERCALL_RETRYLATER, {});
            };
            if (!RunFreeThreaded(answer)) SendReply(callId, RPC_E_SERVERCALL_RETRYLATER, {});
            return;
        }
        bool posted;
        {
            std::lock_guard<tarn::RankedMutex> guard(apartment->postLock);
            posted = !apartment->closed && tarn::kernel::PostTask(apartment->threadId, run);
        }
        if (!posted) SendReply(callId, RPC_E_DISCONNECTED, {});
    }

    void Close()
    {
        std::map<uint64_t, std::shared_ptr<Pending>> abandoned;
        DWORD owner = 0;
        {
            std::lock_guard<tarn::RankedMutex> guard(lock_);
            if (closed_) return;
            closed_ = true;
            abandoned.swap(pending_);
            owner = owner_;
        }
        shutdown(socket_.Get(), SHUT_RDWR);
        if (owner) tarn::kernel::UnwatchSocket(owner, socket_.Get());
        // Waits end at once: the peer will not answer any more.
        for (auto& entry : abandoned) entry.second->wait.Signal();
        greeting_->Signal();
        Peer departed;
        bool last = false;
        std::shared_ptr<SocketConnection> self = shared_from_this();
        {
            Connections& all = OpenConnections();
            std::lock_guard<tarn::RankedMutex> guard(all.lock);
            std::erase(all.live, self);
            if (joined_) {
                auto it = all.byEndpoint.find(peerEndpoint_);
                if (it != all.byEndpoint.end() && it->second == self) all.byEndpoint.erase(it);
                auto peer = all.peers.find(peerEndpoint_);
                if (peer != all.peers.end() && --peer->second.connections == 0) {
                    departed = std::move(peer->second);
                    all.peers.erase(peer);
                    last = true;
                }
            }
        }
        if (last) ReleasePeer(std::move(departed));
    }

    const FileDescriptor socket_;
    mutable tarn::RankedMutex lock_{tarn::LockRank::Connection};
    tarn::RankedMutex writeLock_{tarn::LockRank::ConnectionWrite};
    std::string peerEndpoint_;
    const pid_t peerPid_;
    const uint64_t peerStart_;  // a listener's, read as we connected
    const bool accepted_;
    // An accepted peer's start time as its hello names it, and whether /proc has yet to confirm
    // it (PeerTrue); what the peer may have answered meanwhile (mayPrecede_).
    uint64_t claimedStart_ = 0;
    std::atomic<bool> checkPending_{false};
    std::atomic<bool> checkFailed_{false};
    std::atomic<bool> mayPrecede_{false};
    tarn::RankedMutex checkLock_{tarn::LockRank::PeerCheck};
    bool greeted_ = false;  // the reader's own
    std::atomic<bool> heard_{false};
    const std::shared_ptr<tarn::kernel::ReplyWait> greeting_;
    const DWORD greetingThread_;
    bool joined_ = false;   // under the registry's lock
    bool closed_ = false;
    uint64_t nextCall_ = 1;
    DWORD owner_ = 0;  // the thread that reads it, or 0 for a reader thread
    FrameDecoder decoder_;
    size_t charged_ = 0;  // the reader's share of BufferedInput()
    std::map<uint64_t, std::shared_ptr<Pending>> pending_;
    std::vector<uint8_t> held_;     // under the write lock: our hello, until a frame goes with it
    std::vector<uint64_t> claims_;  // under the write lock
    // What the peer has not taken yet, from outboxStart_ on, and whether the flusher watches
    // for room for it; under the write lock.
    std::vector<uint8_t> outbox_;
    size_t outboxStart_ = 0;
    bool flushing_ = false;
};

// One thread for the whole process sends what connections could not send at once: it waits
// for room on their sockets, and for the next connection to watch.
struct Flusher {
    tarn::RankedMutex lock{tarn::LockRank::Flusher};
    std::vector<std::shared_ptr<SocketConnection>> added;
    FileDescriptor wake;
    bool started = false;
};

Flusher& TheFlusher()
{
    static Flusher* flusher = new Flusher;
    return *flusher;
}

void Flush(Flusher& flusher)
{
    std::vector<std::shared_ptr<SocketConnection>> watched;
    for (;;) {
        {
            std::lock_guard<tarn::RankedMutex> guard(flusher.lock);
            for (auto& connection : flusher.added) watched.push_back(std::move(connection));
            flusher.added.clear();
        }
        std::vector<pollfd> sockets{{flusher.wake.Get(), POLLIN, 0}};
        for (auto& connection : watched) sockets.push_back({connection->Socket(), POLLOUT, 0});
        if (poll(sockets.data(), sockets.size(), -1) < 0) continue;
        if (sockets[0].revents) {
            uint64_t count = 0;
            (void)!read(flusher.wake.Get(), &count, sizeof count);
        }
        std::vector<std::shared_ptr<SocketConnection>> still;
        for (size_t i = 0; i < watched.size(); ++i) {
            if (!sockets[i + 1].revents || watched[i]->Flush()) still.push_back(std::move(watched[i]));
        }
        watched.swap(still);
    }
}

bool FlushLater(std::shared_ptr<SocketConnection> connection)
{
    Flusher& flusher = TheFlusher();
    std::lock_guard<tarn::RankedMutex> guard(flusher.lock);
    if (!flusher.started) {
        flusher.wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (flusher.wake.Get() < 0 || !tarn::kernel::StartDetached([&flusher] { Flush(flusher); })) {
            flusher.wake.Reset();
            return false;
        }
        flusher.started = true;
    }
    flusher.added.push_back(std::move(connection));
    uint64_t one = 1;
    (void)!write(flusher.wake.Get(), &one, sizeof one);
    return true;
}

void SendOwedClaims(OwedClaims& owed)
{
    std::vector<std::weak_ptr<SocketConnection>> connections;
    connections.swap(owed.connections);
    for (auto& connection : connections)
        if (auto link = connection.lock()) link->SendClaims();
}

HRESULT FromErrno(int error)
{
    switch (error) {
    case ECONNREFUSED:
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    default: return RPC_E_DISCONNECTED;
    }
}

// A listener whose backlog is full (it is stopped, or does not accept) refuses a connection
// that does not wait; this waits for room until the deadline, then counts the peer as not
// answering. The socket stays non-blocking: every send and the apartment's receives say so
// anyway, and a reader thread makes it blocking for its own receives.
HRESULT ConnectWithin(int socket, const sockaddr_un& address, DWORD milliseconds)
{
    const int64_t deadline = SteadyNow() + (int64_t)milliseconds * 1000000;
    auto pause = std::chrono::milliseconds(1);
    uint32_t planned = 0;
    if (tarn::faults::Take(tarn::faults::Point::connect, &planned)) return FromErrno((int)planned);
    for (;;) {
        if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return FromErrno(errno);
        if (SteadyNow() >= deadline) return RPC_E_TIMEOUT;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    return S_OK;
}

}  // namespace

std::shared_ptr<Connection> ExistingConnectionTo(const std::string& endpoint)
{
    Connections& all = OpenConnections();
    std::lock_guard<tarn::RankedMutex> guard(all.lock);
    auto it = all.byEndpoint.find(endpoint);
    return it == all.byEndpoint.end() ? nullptr : it->second;
}

std::shared_ptr<Connection> ConnectionTo(const std::string& endpoint, HRESULT* hr)
{
    *hr = S_OK;
    if (auto existing = ExistingConnectionTo(endpoint)) return existing;
    // The peer learns our endpoint from the hello, so that it can call back; we listen there
    // once we give out an object of ours.
    std::string own;
    if (FAILED(*hr = EndpointPath(&own))) return nullptr;
    sockaddr_un address{};
    FileDescriptor folder;
    if (endpoint.empty()) {
        *hr = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (FAILED(*hr = SocketAddress(endpoint, &address, &folder))) return nullptr;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(*hr = ConnectWithin(socket.Get(), address, activation::CurrentDeadlines().connectMs))) return nullptr;
    // Whoever listens there must be us, too, and the process the endpoint's name says.
    pid_t pid = 0;
    uint64_t startTime = 0;
    if (!PeerOfOurs(socket.Get(), &pid) || !IsEndpointOf(endpoint, pid, startTime = ReadStartTime(pid))) {
        *hr = E_ACCESSDENIED;
        return nullptr;
    }
    auto made = std::make_shared<SocketConnection>(std::move(socket), endpoint, pid, startTime);
    auto apartment = CurrentApartment();
    // Our hello goes out with our first frame, in one send: a peer that the kernel wakes for
    // each send would otherwise take it in alone first.
    if (!made->Start(own, apartment ? apartment->threadId : 0, true)) {
        *hr = RPC_E_DISCONNECTED;
        return nullptr;
    }
    // Two threads may have connected at once: both go on with the one listed, so that what one
    // sends is not overtaken by what the other sends next.
    if (auto listed = ExistingConnectionTo(endpoint)) return listed;
    return made;
}

void Accept(FileDescriptor socket)
{
    // Its start time is read later, off the way of its first request (see PeerTrue).
    pid_t pid = 0;
    if (!PeerOfOurs(socket.Get(), &pid)) return;
    // Where we listen: the peer came in there. Whether the socket is still there matters when we
    // hand out a reference, not for a hello.
    std::string own = ListeningEndpoint();
    if (own.empty() && FAILED(LocalEndpoint(&own))) return;
    auto made = std::make_shared<SocketConnection>(std::move(socket), std::string(), pid, 0);
    // Calls from other processes mostly go to the objects of the apartment that publishes.
    auto apartment = FindApartment(ActivatorApartment());
    const DWORD owner = apartment ? apartment->threadId : 0;
    // A peer says hello first, with its first request in the same send: taken in by the thread
    // that serves it, our hello waits for that and goes with the reply, so that the peer wakes
    // once (see AfterHello). The accepting thread, which serves nothing, says it at once.
    made->Start(own, owner, owner != 0 && owner == GetCurrentThreadId());
}

namespace {

// The hellos owed to peers that a thread busy for a while serves go now: a peer gives us only
// so long to say who we are.
void SayHeldHellos()
{
    std::vector<std::shared_ptr<SocketConnection>> accepted;
    {
        Connections& all = OpenConnections();
        std::lock_guard<tarn::RankedMutex> guard(all.lock);
        for (auto& connection : all.live)
            if (connection->Accepted()) accepted.push_back(connection);
    }
    for (auto& connection : accepted) connection->SendHeld();
}

}  // namespace

void ReleaseAfterArrivals(const std::shared_ptr<Apartment>& home, tarn::kernel::Task release)
{
    // Last, back on `home`'s thread, behind what the accepting thread queued there.
    auto back = [home, release](bool) {
        if (!PostTo(home, release)) release(false);
    };
    auto first = [home, release, back](bool run) {
        if (!run) return release(false);
        TakeInArrived();
        auto acceptor = FindApartment(ActivatorApartment());
        if (acceptor && acceptor != home && acceptor->threadId) {
            auto there = [back](bool run) {
                if (run) TakeInArrived();
                back(run);
            };
            if (PostTo(acceptor, there)) return;
        }
        back(true);
    };
    if (home->threadId == GetCurrentThreadId()) first(true);
    else if (!PostTo(home, first)) release(false);
}

size_t BufferedInputBytes() { return BufferedInput().load(); }

uint32_t ConnectionCount()
{
    Connections& all = OpenConnections();
    std::lock_guard<tarn::RankedMutex> guard(all.lock);
    return (uint32_t)all.live.size();
}

HRESULT LocalEndpoint(std::string* path) { return OpenEndpoint(path, Accept, SayHeldHellos); }

void DescribeSelf(EndpointDescription* description)
{
    pid_t pid = 0;
    description->startTime = OwnStartTime(&pid);
    description->pid = (uint32_t)pid;
    description->classes = PublishedClasses();
    description->connections = ConnectionCount();
}

}  // namespace tarn::com::remote
