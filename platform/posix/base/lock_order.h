// The runtime's own mutexes and the one order they are taken in. A thread that holds one may
// take only a mutex of a later rank; user code (an object's AddRef, Release, LockServer...) runs
// under none of them, since it may call back into the runtime and take any of them. Deeper
// locks live in the kernel layer (thread queues, their registry): they are taken last, under
// any of these, and never call out.
//
//   Connections      the connections and every peer's ledger
//   Connection       one connection's state and its calls in flight
//   ConnectionWrite  one connection's outgoing bytes and its outbox
//   Flusher          the connections whose outboxes wait for room
//   ProxyRegistry    proxy managers by object and by pointer
//   ProxyManager     one manager's interface proxies
//   Apartments       the live apartments
//   ApartmentPost    posting a call to one apartment's thread
//   ClassTable       the registered class objects
//   StubTable        one apartment's exported objects
//   WorkerPool       the free-threaded requests waiting for a worker
//   PeerCheck        one accepted peer's start time, while /proc is asked
//
// In the sanitizer build (TARN_LOCK_ORDER_CHECK) taking a mutex against this order aborts at
// once with both names, rather than deadlocking some day under load.
#pragma once

#include <mutex>

namespace tarn {

enum class LockRank : unsigned {
    Connections = 1,
    Connection,
    ConnectionWrite,
    Flusher,
    ProxyRegistry,
    ProxyManager,
    Apartments,
    ApartmentPost,
    ClassTable,
    StubTable,
    WorkerPool,
    PeerCheck,
};

const char* LockRankName(LockRank rank);

// A mutex with its place in the order; usable with std::lock_guard and std::unique_lock.
class RankedMutex {
public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    std::mutex mutex_;
    // Read only by builds that check the order.
    [[maybe_unused]] const LockRank rank_;
};

}  // namespace tarn
