/*
 * Makes one system service fail at a time and checks what the server does without it. The first
 * test calls BeginIdleMonitoring directly on a module; the others arm the failure and then start a
 * whole ServerRun. Together they separate two outcomes: a server that keeps looping until it is
 * told to quit, and one that leaves by itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/base/faults.h"
#include "platform/posix/kernel/object.h"
#include "tests/server/ServerRun.h"

namespace {

constexpr DWORD kCountdown = 200;
const Millis kGenerous(30000);

}  // namespace

TEST(BeginIdleMonitoring, FailsWithoutEventOrThreadLeakingNothingAndLeavesUnlockHarmless)
{
    const tarn::faults::Point cases[] = {tarn::faults::Point::CreateEventA, tarn::faults::Point::CreateThread};
    for (tarn::faults::Point service : cases) {
        tarn::faults::Scope faults;
        ModuleScope module;
        // Counted after the module exists, so that its own handles are in both numbers. When the
        // thread fails, the event has already been created and must be closed again for the counts
        // to match.
        const size_t handlesBefore = tarn::kernel::OpenHandleCount();
        tarn::faults::FailNext(service, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_FALSE(module->BeginIdleMonitoring()) << tarn::faults::Name(service);
        EXPECT_EQ(module->m_hIdleEvent, nullptr) << tarn::faults::Name(service);
        EXPECT_EQ(tarn::kernel::OpenHandleCount(), handlesBefore) << tarn::faults::Name(service);
        // The count goes from 0 to 1 and back. That fall would signal the idle event; with none
        // there, it still records the activity.
        module->LockModule();
        EXPECT_EQ(module->UnlockModule(), 0) << tarn::faults::Name(service);
        EXPECT_TRUE(module->m_bRecentActivity) << tarn::faults::Name(service);
    }
}

// Without an idle monitor, or (started by hand) without a published class object, the server
// serves on until it is ended from outside, and serving still exits with 0.
TEST(ServeFailures, TheLoopRunsOnUntilEndedFromOutside)
{
    struct Case {
        tarn::faults::Point service;
        uint32_t code;
        // Whether clients can get the object: a failed monitor leaves publishing intact, a failed
        // registration does not.
        bool reachable;
        const char* line;
    } cases[] = {
        {tarn::faults::Point::CreateEventA, ERROR_NOT_ENOUGH_MEMORY, true, "tarnlauncher -Embedding"},
        {tarn::faults::Point::CreateThread, ERROR_NOT_ENOUGH_MEMORY, true, "tarnlauncher -Embedding"},
        {tarn::faults::Point::CoRegisterClassObject, (uint32_t)E_OUTOFMEMORY, false, "tarnlauncher"},
    };
    for (const Case& c : cases) {
        tarn::faults::Scope faults;
        // Must come before the run, whose constructor already starts the server's thread.
        tarn::faults::FailNext(c.service, c.code);
        ServerRun run(c.line, kCountdown, 0);
        ASSERT_TRUE(run.WaitStarted()) << tarn::faults::Name(c.service);
        if (c.reachable) {
            ASSERT_TRUE(run.WaitPublished()) << tarn::faults::Name(c.service);
            EXPECT_EQ(run.Module().m_hIdleEvent, nullptr) << tarn::faults::Name(c.service);
            // Brings the count down to 0, which would start the countdown if there were a monitor;
            // the run must still be going three countdowns (600 ms) later.
            EXPECT_EQ(CreateAndRelease(), S_OK) << tarn::faults::Name(c.service);
        } else {
            // Give the entry time to try publishing, then look for the class object.
            EXPECT_FALSE(run.Ended(Millis(kCountdown))) << tarn::faults::Name(c.service);
            EXPECT_TRUE(FAILED(CreateAndRelease())) << tarn::faults::Name(c.service);
        }
        EXPECT_FALSE(run.Ended(Millis(kCountdown * 3))) << tarn::faults::Name(c.service);
        run.Quit();
        ASSERT_TRUE(run.Ended(kGenerous)) << tarn::faults::Name(c.service);
        EXPECT_EQ(run.ExitCode(), 0) << tarn::faults::Name(c.service);
        EXPECT_EQ(run.Module().m_hIdleEvent, nullptr) << tarn::faults::Name(c.service);
    }
}

// Started for a client, a server that cannot publish has nobody to serve: it leaves at once.
TEST(ServeFailures, StartedForAClientAServerThatCannotPublishEndsAtOnce)
{
    tarn::faults::Scope faults;
    tarn::faults::FailNext(tarn::faults::Point::CoRegisterClassObject, (uint32_t)E_OUTOFMEMORY);
    // The countdown of 60 s is twice the 30 s allowed below, so a run that ends in time cannot
    // have ended through it.
    ServerRun run("tarnlauncher -Embedding", 60000, 0);
    ASSERT_TRUE(run.Ended(kGenerous));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Module().m_hIdleEvent, nullptr) << "the idle monitor outlived the run";
}
