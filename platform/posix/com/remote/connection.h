// One Unix stream connection to another process of the same user. It carries calls both
// ways, and it owns what the process at its other end holds here: the references that
// process counts on our stubs, its LockServer(TRUE) calls, and references of third
// processes that are on their way to it. When its last connection closes, all of that is
// released at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "com/apartment.h"
#include "com/remote/channel.h"
#include "com/remote/endpoint.h"
#include "kernel/thread_queue.h"

namespace tarn::com::remote {

// How many bytes a connection keeps for a peer that does not read them; past it the peer is
// disconnected and what it held is released. A frame is taken whole while less than this waits,
// so that a frame of any allowed size can go out.
constexpr size_t kMaxQueuedOutput = 1024 * 1024;

// How many bytes of unfinished incoming frames all connections of the process may hold
// together (two frames of the largest size); a connection whose next bytes would take them past
// it is closed.
constexpr size_t kMaxBufferedInput = 32 * 1024 * 1024;

class Connection {
public:
    virtual ~Connection() = default;

    // Sends the request and waits for its reply; serves calls into the waiting thread's own
    // apartment meanwhile. RPC_E_DISCONNECTED when the connection is or goes down.
    virtual HRESULT Call(const Request& request, Reply* reply) = 0;
    // Call on a connection just made: the request goes out at once, and the peer has `helloMs`
    // to say who it is before the reply is waited for. RPC_E_TIMEOUT, and the connection closed,
    // when it stays silent.
    virtual HRESULT CallGreeted(const Request& request, Reply* reply, DWORD) { return Call(request, reply); }
    // A request that wants no reply (a release); true when it has left whole, false when (part
    // of) it waits in the outbox, or the connection is down.
    virtual bool Post(const Request& request) = 0;
    virtual HRESULT Describe(EndpointDescription* description) = 0;
    // Waits until the peer has said who it is; RPC_E_TIMEOUT when it stays silent.
    virtual HRESULT AwaitHello(DWORD) { return S_OK; }
    // Closes the connection, as the peer's leaving would.
    virtual void Drop() {}
    // The peer's endpoint path, as it named itself or as we reached it.
    virtual std::string PeerEndpoint() const = 0;

    // The peer now counts `count` more references on (apartment, object): RPC_E_INVALID_DATA,
    // changing nothing, when its count would overflow; RPC_E_DISCONNECTED when it is gone.
    virtual HRESULT Credit(uint32_t apartment, uint64_t object, uint32_t count) = 0;
    // Takes back up to `count` of the peer's references; the number taken.
    virtual uint32_t Debit(uint32_t apartment, uint64_t object, uint32_t count) = 0;
    // LockServer(TRUE) ran on `factory` (of `apartment`) for the peer; false when the peer is
    // gone, and the caller undoes it.
    virtual bool NoteLock(uint32_t apartment, IClassFactory* factory) = 0;
    // Takes one of the peer's own locks on `factory` back before its LockServer(FALSE) runs;
    // false when it holds none. *released: the ledger's reference on the factory, for the caller
    // to release once the unlock has run.
    virtual bool TakeLock(uint32_t apartment, IClassFactory* factory, IClassFactory** released) = 0;

    // Keeps a proxy (one reference taken) until the peer claims the record naming it.
    virtual uint64_t Hold(IUnknown* proxy) = 0;
    virtual void DropHold(uint64_t token) = 0;
    // Tells the peer that the record with `token` has a count of its own now.
    virtual void Claim(uint64_t token) = 0;
    // The same, said with the next frame on this connection or before this thread next sleeps,
    // whichever comes first: the caller holds a reference of its own meanwhile.
    virtual void ClaimLater(uint64_t token) { Claim(token); }
};

// The connection to `endpoint`, made if there is none; null with *hr set when nothing listens,
// RPC_E_TIMEOUT when the endpoint does not take the connection within the connect deadline.
std::shared_ptr<Connection> ConnectionTo(const std::string& endpoint, HRESULT* hr);
// Only an existing one.
std::shared_ptr<Connection> ExistingConnectionTo(const std::string& endpoint);
// Takes an accepted socket: checks the peer's user, says hello and starts serving it.
void Accept(FileDescriptor socket);
uint32_t ConnectionCount();
// The bytes of unfinished frames that all connections hold now (at most kMaxBufferedInput).
size_t BufferedInputBytes();
// Runs `release` on `home`'s thread once what has reached this process by now is taken in there
// and, when another thread accepts the process's connections, on that thread too: the requests
// they bring for `home` are queued before it. `release` runs with false instead when `home`'s
// queue goes away first.
void ReleaseAfterArrivals(const std::shared_ptr<Apartment>& home, tarn::kernel::Task release);
// This process's endpoint (see OpenEndpoint), whose accepted sockets become connections.
HRESULT LocalEndpoint(std::string* path);
// What a describe request answers about this process.
void DescribeSelf(EndpointDescription* description);

}  // namespace tarn::com::remote
