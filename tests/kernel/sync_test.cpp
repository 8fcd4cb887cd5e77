/*
 * Checks the event, thread, handle and critical-section services through the Windows API, and then
 * their failure paths through planned faults. Worker threads report back through their exit codes,
 * which a test reads only after the thread's handle is signalled. Waits that should succeed get
 * kPatience as their limit, while waits that should time out use 0 or 10 ms to keep the run short.
 */
#include <gtest/gtest.h>

#include "platform/posix/base/faults.h"
#include "platform/system.h"
#include "tests/support/handle.h"
#include "tests/support/patience.h"

namespace {

// Takes an array of two events, waits for the first and sets the second. It returns 7 after being
// woken and 1 if the wait did not succeed, so the exit code tells the two apart.
DWORD WINAPI WaitThenSignal(LPVOID parameter)
{
    HANDLE* events = static_cast<HANDLE*>(parameter);
    if (WaitForSingleObject(events[0], kPatience) != WAIT_OBJECT_0) return 1;
    SetEvent(events[1]);
    return 7;
}

}  // namespace

TEST(Event, AutoResetWakesOneWaitAndManualResetStaysSignalled)
{
    // The cases differ in what a second wait finds. With auto-reset the first successful wait
    // consumes the signal, so the second times out; with manual reset the signal stays until
    // ResetEvent.
    struct Case {
        BOOL manualReset;
        DWORD secondWait;
    } cases[] = {{FALSE, WAIT_TIMEOUT}, {TRUE, WAIT_OBJECT_0}};
    for (const Case& c : cases) {
        Handle event{CreateEventA(nullptr, c.manualReset, FALSE, nullptr)};
        ASSERT_NE(event.value, nullptr);
        EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(SetEvent(event.value));
        EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event.value, 10), c.secondWait) << c.manualReset;
        // For the auto-reset event the signal is already gone here, and resetting it still
        // succeeds.
        EXPECT_TRUE(ResetEvent(event.value));
        EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_TIMEOUT);
    }
}

TEST(Event, WorkerWaitsAndIsWokenAndItsHandleSignalsItsEnd)
{
    // The worker reads this array through its parameter, so the array has to outlive the thread;
    // the wait on the thread's handle below sees to that.
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    Handle start{events[0]}, done{events[1]};
    DWORD id = 0;
    Handle thread{CreateThread(nullptr, 0, WaitThenSignal, events, 0, &id)};
    ASSERT_NE(thread.value, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // The worker is still held by the start event, so done cannot be set yet, however the threads
    // are scheduled.
    EXPECT_EQ(WaitForSingleObject(done.value, 10), WAIT_TIMEOUT);
    SetEvent(start.value);
    EXPECT_EQ(WaitForSingleObject(done.value, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread.value, kPatience), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.value, &code));
    EXPECT_EQ(code, 7u);
}

TEST(Handle, ClosedOrForeignHandlesAreRefusedWithoutHarm)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    // Four kinds of bad handle: one already closed, null, the invalid-handle constant, and a
    // number that no creation call returned.
    struct Case {
        HANDLE handle;
    } cases[] = {{event}, {nullptr}, {INVALID_HANDLE_VALUE}, {(HANDLE)(uintptr_t)0x12345}};
    for (const Case& c : cases) {
        // Clearing the last error keeps the code left by the previous case from satisfying the
        // check below.
        SetLastError(0);
        EXPECT_FALSE(SetEvent(c.handle));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(c.handle));
    }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    ASSERT_TRUE(InitializeCriticalSectionEx(&section, 0, 0));
    EnterCriticalSection(&section);
    // The second entry by the owning thread succeeds and raises the depth to two, so two
    // LeaveCriticalSection calls are needed before another thread could enter.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    Handle thread{CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* other = static_cast<CRITICAL_SECTION*>(p);
            // The worker tries instead of entering: a blocking entry would deadlock, because the
            // main thread holds the section while it waits for the worker.
            if (!TryEnterCriticalSection(other)) return 0;
            LeaveCriticalSection(other);
            return 1;
        },
        &section, 0, nullptr)};
    ASSERT_EQ(WaitForSingleObject(thread.value, kPatience), WAIT_OBJECT_0);
    // Starts at a value that the worker never returns, so an exit code that was not written cannot
    // pass for a refusal.
    DWORD otherGotIt = 2;
    EXPECT_TRUE(GetExitCodeThread(thread.value, &otherGotIt));
    EXPECT_EQ(otherGotIt, 0u);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
}

TEST(Faults, CreationServicesFailWithThePlannedLastError)
{
    tarn::faults::Scope scope;
    struct Case {
        tarn::faults::Point service;
        // Returns true if the service succeeded, which the loop below treats as a failure of the
        // test.
        bool (*create)();
    } cases[] = {
        {tarn::faults::Point::CreateEventA, [] { return CreateEventA(nullptr, FALSE, FALSE, nullptr) != nullptr; }},
        {tarn::faults::Point::CreateThread,
         [] { return CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr) != nullptr; }},
        {tarn::faults::Point::InitializeCriticalSectionEx, [] {
             CRITICAL_SECTION s;
             bool ok = InitializeCriticalSectionEx(&s, 0, 0);
             // A section may be deleted only after a successful initialisation, so the planned
             // failure skips this.
             if (ok) DeleteCriticalSection(&s);
             return ok;
         }},
        {tarn::faults::Point::InitializeCriticalSectionAndSpinCount, [] {
             CRITICAL_SECTION s;
             bool ok = InitializeCriticalSectionAndSpinCount(&s, 0);
             if (ok) DeleteCriticalSection(&s);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        // The fault is armed before the last error is cleared, so the code checked afterwards has
        // to come from the failed service itself.
        tarn::faults::FailNext(c.service, ERROR_NOT_ENOUGH_MEMORY);
        SetLastError(0);
        EXPECT_FALSE(c.create()) << tarn::faults::Name(c.service);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY) << tarn::faults::Name(c.service);
    }
}
