/*
 * Takes ranked mutexes in and against their order. Locks must be taken by rising rank, here
 * Connections, then ApartmentPost, then StubTable, while they may be let go in any order. The
 * death tests are built only when TARN_LOCK_ORDER_CHECK is defined, since they need the check that
 * ends the process.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/posix/base/lock_order.h"

namespace {

using tarn::LockRank;
using tarn::RankedMutex;

TEST(LockOrder, LocksTakenInTheirOrderAndLetGoInAnyOrderPass)
{
    RankedMutex outer(LockRank::Connections), middle(LockRank::ApartmentPost), inner(LockRank::StubTable);
    outer.lock();
    middle.lock();
    inner.lock();
    middle.unlock();
    outer.unlock();
    inner.unlock();
    // Let go of, a lock may be taken again after a later one.
    std::lock_guard<RankedMutex> again(middle);
}

#ifdef TARN_LOCK_ORDER_CHECK
void TakeBoth(LockRank first, LockRank second)
{
    // Two separate mutexes even when both ranks are equal, so it is the rank that is refused and
    // not a thread blocking on its own lock.
    RankedMutex held(first), taken(second);
    std::lock_guard<RankedMutex> outer(held);
    std::lock_guard<RankedMutex> inner(taken);
}

TEST(LockOrderDeathTest, ALockTakenAgainstTheOrderEndsTheProcessNamingBoth)
{
    // This style runs the test program anew for each death check instead of continuing in a forked
    // copy of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        LockRank held;
        LockRank taken;
        const char* message;
    } cases[] = {
        {LockRank::ApartmentPost, LockRank::Connections, "taking Connections while holding ApartmentPost"},
        {LockRank::StubTable, LockRank::ClassTable, "taking ClassTable while holding StubTable"},
        // Two of one rank: two connections' states, or one taken again.
        {LockRank::Connection, LockRank::Connection, "taking Connection while holding Connection"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(TakeBoth(c.held, c.taken), c.message);
    }
}
#endif

}  // namespace
