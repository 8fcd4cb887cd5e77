/*
 * Checks thread message queues: when a queue exists, in what order messages come out, how filters
 * and WM_QUIT interact, and which arguments are refused. A queue appears when its thread first
 * calls a message function, so workers peek once and then signal before anyone posts to them.
 * Results that a worker leaves in shared fields are read after its handle is signalled. The last
 * test covers work deferred with BeforeSleeping.
 */
#include <gtest/gtest.h>

#include "platform/posix/kernel/thread_queue.h"
#include "platform/system.h"
#include "tests/support/handle.h"
#include "tests/support/patience.h"

namespace {

// A worker that makes its queue, says so, and then counts WM_USER messages until WM_QUIT.
struct Pump {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The worker writes these three fields without a lock; the test reads them once the thread has
    // ended.
    int userMessages = 0;
    WPARAM lastParameter = 0;
    WPARAM quitCode = 0;

    ~Pump() { CloseHandle(ready); }

    static DWORD WINAPI Run(LPVOID parameter)
    {
        auto* pump = static_cast<Pump*>(parameter);
        MSG message;
        // Peeking without removing makes the queue. It has to happen before ready is set, or the
        // first post could find a thread without a queue and fail.
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(pump->ready);
        BOOL got;
        // GetMessageA returns 0 for WM_QUIT and -1 for an error, so a plain truth test would take
        // an error for a message and go on looping.
        while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
            if (got == -1) return 2;
            if (message.message == WM_USER) {
                ++pump->userMessages;
                pump->lastParameter = message.wParam;
            }
            DispatchMessageA(&message);
        }
        pump->quitCode = message.wParam;
        return 0;
    }
};

}  // namespace

TEST(MessageQueue, MessagesArriveInOrderAndWmQuitEndsTheLoop)
{
    Pump pump;
    DWORD id = 0;
    Handle thread{CreateThread(nullptr, 0, Pump::Run, &pump, 0, &id)};
    ASSERT_EQ(WaitForSingleObject(pump.ready, kPatience), WAIT_OBJECT_0);
    for (WPARAM i = 1; i <= 3; ++i) EXPECT_TRUE(PostThreadMessageA(id, WM_USER, i, 0));
    // Posted after the three user messages, so the loop handles those first: the count is 3, the
    // last parameter 3 and the quit code 5.
    EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 5, 0));
    ASSERT_EQ(WaitForSingleObject(thread.value, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(pump.userMessages, 3);
    EXPECT_EQ(pump.lastParameter, 3u);
    EXPECT_EQ(pump.quitCode, 5u);
    // The thread has ended, and its queue with it.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_THREAD_ID);
}

// The worker only waits on an event and calls no message function, so it has no queue even though
// it is alive. The post fails with the same code as for a thread that has ended.
TEST(MessageQueue, PostingToAThreadWithoutAQueueFailsAsOnWindows)
{
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    Handle thread{CreateThread(
        nullptr, 0, [](LPVOID event) -> DWORD { return WaitForSingleObject(event, kPatience); }, go, 0, &id)};
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread.value, kPatience), WAIT_OBJECT_0);
    CloseHandle(go);
}

TEST(MessageQueue, PeekFiltersAndPostQuitMessageComesAfterPostedMessages)
{
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 2, 2, 0));

    // Each step is one peek with its filter range and remove flag, and what it should find. The
    // steps share one queue, so their order matters.
    struct Step {
        UINT min, max, remove;
        BOOL found;
        UINT message;
    } steps[] = {
        {WM_USER + 2, WM_USER + 2, PM_NOREMOVE, TRUE, WM_USER + 2},
        {WM_USER + 2, WM_USER + 2, PM_REMOVE, TRUE, WM_USER + 2},
        {WM_USER + 2, WM_USER + 2, PM_REMOVE, TRUE, WM_QUIT},  // WM_QUIT passes any filter
        {0, 0, PM_REMOVE, TRUE, WM_USER + 1},
        {0, 0, PM_REMOVE, FALSE, 0},
    };
    // Called before the first peek, yet the first two steps still find WM_USER + 2. When that is
    // gone, the third finds WM_QUIT although WM_USER + 1 still waits outside the filter; the
    // fourth then takes WM_USER + 1 and the fifth finds nothing.
    PostQuitMessage(9);
    for (const Step& s : steps) {
        // Cleared so that a message left from the previous step cannot satisfy the check.
        message = MSG{};
        EXPECT_EQ(PeekMessageA(&message, nullptr, s.min, s.max, s.remove), s.found);
        if (s.found) {
            EXPECT_EQ(message.message, s.message);
        }
    }
    // The earlier WM_QUIT was removed by the third step, so a new code, 4, shows that this one is
    // delivered afresh.
    PostQuitMessage(4);
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.wParam, 4u);
}

TEST(MessageQueue, BadArgumentsAreRefused)
{
    MSG message;
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GetMessageA(&message, (HWND)(uintptr_t)0x40, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
    // A message that merely looks like an internal call does nothing.
    MSG forged{nullptr, 0xC7A1, 0, 12345, 0, {0, 0}};
    // The message has no window and an arbitrary number, so there is no procedure to call and the
    // result is 0.
    EXPECT_EQ(DispatchMessageA(&forged), 0);
    EXPECT_EQ(DispatchMessageA(nullptr), 0);
}

// Work that a thread leaves for the moment it would sleep runs before it waits for messages,
// and, if it never waits again, as it ends.
TEST(MessageQueue, WorkLeftForSleepRunsBeforeTheThreadWaitsOrAsItEnds)
{
    // The first round has the worker sleep in GetMessageA; in the second it returns at once. The
    // deferred work has to run in both.
    for (bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "waits" : "ends");
        struct Scene {
            bool waits;
            Handle ran{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        } scene{waits};
        DWORD id = 0;
        Handle thread{CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                auto* scene = static_cast<Scene*>(parameter);
                MSG message;
                PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
                // The callback captures the handle's value and not the scene pointer, so it does
                // not touch scene when it runs.
                HANDLE ran = scene->ran.value;
                tarn::kernel::BeforeSleeping([ran] { SetEvent(ran); });
                if (scene->waits)
                    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
                return 0;
            },
            &scene, 0, &id)};
        // Waited for while the thread sleeps in GetMessageA, or after it has returned.
        EXPECT_EQ(WaitForSingleObject(scene.ran.value, kPatience), WAIT_OBJECT_0);
        if (waits) {
            // The worker is still in its message loop and needs WM_QUIT to leave it. The post
            // finds a queue, because the peek came before the work that set the event.
            EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
        }
        EXPECT_EQ(WaitForSingleObject(thread.value, kPatience), WAIT_OBJECT_0);
    }
}
