/*
 * Wraps a mutex so that, when TARN_LOCK_ORDER_CHECK is defined, each thread must take its locks in
 * strictly rising rank. Locking compares the wanted rank with a per-thread list of held ranks, and
 * unlocking removes it from that list. A breach prints both ranks and aborts before the thread can
 * block on the mutex. Without the macro only the plain mutex calls remain.
 */
#include "base/lock_order.h"

#include <cstdio>
#include <cstdlib>

namespace tarn {
namespace {

#ifdef TARN_LOCK_ORDER_CHECK
// The ranks the thread holds, in the order it took them; a handful at most.
constexpr unsigned kMaxHeld = 16;
struct Held {
    LockRank ranks[kMaxHeld];
    unsigned count;
};
// Zero-initialised per thread, so the count starts at 0 and access needs no lock.
thread_local Held t_held;

void Check(LockRank wanted)
{
    for (unsigned i = 0; i < t_held.count; ++i) {
        // An equal rank fails too, so a thread can't hold two locks of one rank.
        if (t_held.ranks[i] < wanted) continue;
        std::fprintf(stderr, "lock order broken: taking %s while holding %s\n", LockRankName(wanted),
                     LockRankName(t_held.ranks[i]));
        std::abort();
    }
    // Keeps Push, which has no bounds check, inside the array.
    if (t_held.count == kMaxHeld) {
        std::fprintf(stderr, "lock order: more than %u runtime locks held at once\n", kMaxHeld);
        std::abort();
    }
}

void Push(LockRank rank) { t_held.ranks[t_held.count++] = rank; }

void Pop(LockRank rank)
{
    // Locks may be let go in any order.
    for (unsigned i = t_held.count; i-- > 0;) {
        if (t_held.ranks[i] != rank) continue;
        // Closes the gap in order: releasing the middle of three moves the third to index 1.
        for (unsigned j = i + 1; j < t_held.count; ++j) t_held.ranks[j - 1] = t_held.ranks[j];
        --t_held.count;
        return;
    }
}
#endif

}  // namespace

const char* LockRankName(LockRank rank)
{
    switch (rank) {
    case LockRank::Connections: return "Connections";
    case LockRank::Connection: return "Connection";
    case LockRank::ConnectionWrite: return "ConnectionWrite";
    case LockRank::Flusher: return "Flusher";
    case LockRank::ProxyRegistry: return "ProxyRegistry";
    case LockRank::ProxyManager: return "ProxyManager";
    case LockRank::Apartments: return "Apartments";
    case LockRank::ApartmentPost: return "ApartmentPost";
    case LockRank::ClassTable: return "ClassTable";
    case LockRank::StubTable: return "StubTable";
    case LockRank::WorkerPool: return "WorkerPool";
    case LockRank::PeerCheck: return "PeerCheck";
    }
    return "?";
}

void RankedMutex::lock()
{
#ifdef TARN_LOCK_ORDER_CHECK
    Check(rank_);
    mutex_.lock();
    Push(rank_);
#else
    mutex_.lock();
#endif
}

bool RankedMutex::try_lock()
{
#ifdef TARN_LOCK_ORDER_CHECK
    Check(rank_);
    // A failed attempt records nothing, as no unlock will follow to remove it.
    if (!mutex_.try_lock()) return false;
    Push(rank_);
    return true;
#else
    return mutex_.try_lock();
#endif
}

void RankedMutex::unlock()
{
#ifdef TARN_LOCK_ORDER_CHECK
    Pop(rank_);
#endif
    mutex_.unlock();
}

}  // namespace tarn
