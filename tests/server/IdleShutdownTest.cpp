#include <gtest/gtest.h>

#include <thread>

#include "tests/server/ServerRun.h"

namespace {

constexpr DWORD kCountdown = 400;
const Millis kCountdownSpan(kCountdown);
// The countdown starts at the fall to 0, a little before the client's release returns, so a run
// is only taken to have ended early when half a countdown is missing; a countdown that was not
// started over would miss more than that.
const Millis kEarliestEnd = kCountdownSpan / 2;
// Only ever a bound for an event that must come; never a statement about speed.
const Millis kGenerous(30000);

// The test thread as a client apartment, so that it can hold references over time.
class ClientApartment {
public:
    ClientApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ClientApartment() { CoUninitialize(); }
};

IUnknown* CreateLaunch()
{
    IUnknown* launch = nullptr;
    CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&launch));
    return launch;
}

}  // namespace

// Started by hand, the server waits for its first client as long as it takes.
TEST(IdleShutdown, WithoutAnyClientTheServerRunsOn)
{
    ServerRun run("tarnlauncher", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    EXPECT_FALSE(run.Ended(kCountdownSpan * 4));
    // The first fall of the count to 0 starts the countdown that ends it.
    ASSERT_EQ(CreateAndRelease(), S_OK);
    EXPECT_TRUE(run.Ended(kGenerous));
    EXPECT_EQ(run.ExitCode(), 0);
}

// Started for a client that never comes (it was killed while it activated, or took only the
// class object), the server ends a countdown after it published.
TEST(IdleShutdown, StartedForAClientThatNeverArrivesItEndsACountdownAfterPublishing)
{
    for (const char* line : {"tarnlauncher -Embedding", "tarnlauncher /embedding"}) {
        ServerRun run(line, kCountdown, 0);
        ASSERT_TRUE(run.WaitPublished()) << line;
        const Clock::time_point published = Clock::now();
        ASSERT_TRUE(run.Ended(kGenerous)) << line;
        EXPECT_GE(run.EndedAt() - published, kEarliestEnd) << line;
        EXPECT_EQ(run.ExitCode(), 0) << line;
    }
}

// A client that arrives within that countdown holds the server as long as it holds the object.
TEST(IdleShutdown, StartedForAClientThatArrivesItServesAsLongAsTheClientHoldsOn)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    ClientApartment apartment;
    IUnknown* holder = CreateLaunch();
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(run.Ended(kCountdownSpan * 3));
    holder->Release();
    const Clock::time_point released = Clock::now();
    ASSERT_TRUE(run.Ended(kGenerous));
    EXPECT_GE(run.EndedAt() - released, kEarliestEnd);
}

TEST(IdleShutdown, EndsAboutFiveSecondsAfterTheLastReleaseAndPausesBeforeTearDown)
{
    // The real countdown and pause, once.
    ServerRun run("tarnlauncher -Embedding", 5000, 1000);
    ASSERT_TRUE(run.WaitPublished());
    ASSERT_EQ(CreateAndRelease(), S_OK);
    const Clock::time_point released = Clock::now();
    ASSERT_TRUE(run.Ended(Millis(60000)));
    EXPECT_GE(run.EndedAt() - released, Millis(4500) + Millis(1000));
    EXPECT_EQ(run.ExitCode(), 0);
}

TEST(IdleShutdown, ASecondClientWithinTheCountdownStartsItOver)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    ClientApartment apartment;
    ASSERT_EQ(CreateAndRelease(), S_OK);
    std::this_thread::sleep_for(kCountdownSpan / 4);
    IUnknown* second = CreateLaunch();
    ASSERT_NE(second, nullptr);
    std::this_thread::sleep_for(kCountdownSpan / 2);
    second->Release();
    const Clock::time_point released = Clock::now();
    // The first countdown would have ended a quarter of a countdown from here.
    ASSERT_TRUE(run.Ended(kGenerous));
    EXPECT_GE(run.EndedAt() - released, kEarliestEnd);
}

TEST(IdleShutdown, AClientHoldingTheObjectPastTheCountdownKeepsTheServer)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    ClientApartment apartment;
    ASSERT_EQ(CreateAndRelease(), S_OK);
    IUnknown* holder = CreateLaunch();
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(run.Ended(kCountdownSpan * 3));
    holder->Release();
    EXPECT_TRUE(run.Ended(kGenerous));
}

TEST(IdleShutdown, LockServerHoldsTheServerWithoutAnObject)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    ASSERT_EQ(LockServerFromClient(TRUE), S_OK);
    EXPECT_EQ(run.Module().m_lockCount, 1);
    EXPECT_FALSE(run.Ended(kCountdownSpan * 3));
    ASSERT_EQ(LockServerFromClient(FALSE), S_OK);
    const Clock::time_point unlocked = Clock::now();
    ASSERT_TRUE(run.Ended(kGenerous));
    EXPECT_GE(run.EndedAt() - unlocked, kEarliestEnd);
}

TEST(IdleShutdown, AnUnbalancedUnlockTakesTheCountBelowZeroAndStartsNoCountdown)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    ASSERT_EQ(LockServerFromClient(FALSE), S_OK);
    EXPECT_EQ(run.Module().m_lockCount, -1);
    // Up to 0 and back to -1: no decrement ends at exactly 0.
    ASSERT_EQ(CreateAndRelease(), S_OK);
    EXPECT_EQ(run.Module().m_lockCount, -1);
    EXPECT_FALSE(run.Ended(kCountdownSpan * 3));
    // Balanced again, the next fall to 0 starts the countdown.
    ASSERT_EQ(LockServerFromClient(TRUE), S_OK);
    ASSERT_EQ(LockServerFromClient(TRUE), S_OK);
    ASSERT_EQ(LockServerFromClient(FALSE), S_OK);
    EXPECT_TRUE(run.Ended(kGenerous));
}

TEST(IdleShutdown, TwoFallsInQuickSuccessionGiveOneCountdown)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    CExeModule& module = run.Module();
    module.LockModule();
    module.UnlockModule();
    module.LockModule();
    module.UnlockModule();
    const Clock::time_point fell = Clock::now();
    ASSERT_TRUE(run.Ended(kGenerous));
    EXPECT_GE(run.EndedAt() - fell, kEarliestEnd);
}

// A client may still be released after the monitor has closed the idle event; that release
// must not signal the closed handle (on Windows the handle value may already be reused).
TEST(IdleShutdown, AReleaseAfterTheMonitorEndedSignalsNoClosedEvent)
{
    ServerRun run("tarnlauncher -Embedding", kCountdown, 0);
    ASSERT_TRUE(run.WaitPublished());
    ASSERT_EQ(CreateAndRelease(), S_OK);
    ASSERT_TRUE(run.Ended(kGenerous));
    CExeModule& module = run.Module();
    EXPECT_EQ(module.m_hIdleEvent, nullptr);
    module.LockModule();
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(module.UnlockModule(), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
}
