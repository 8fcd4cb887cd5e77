/*
 * Checks the runtime's tasks, which are callbacks posted to a thread's queue beside its ordinary
 * messages. A task receives true when its target thread runs it and false when it is abandoned
 * because that thread ended. The tests cover a task that arrives during a ReplyWait, one left
 * behind by an ending thread, and tasks posted while the message quota is used up.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/posix/kernel/thread_queue.h"
#include "platform/system.h"
#include "tests/support/patience.h"

TEST(TaskDelivery, AWaitingThreadStillRunsTasksPostedToIt)
{
    tarn::kernel::EnsureQueue();
    tarn::kernel::ReplyWait wait;
    struct Shared {
        DWORD target;
        tarn::kernel::ReplyWait* wait;
        std::atomic<DWORD> ranOn{0};
    } shared{GetCurrentThreadId(), &wait};
    HANDLE poster = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Shared*>(p);
            return tarn::kernel::PostTask(s->target, [s](bool run) {
                // The signal is sent whether or not the task was run. An abandoned task therefore
                // leaves ranOn at 0 and fails the check below instead of hanging the wait.
                if (run) s->ranOn = GetCurrentThreadId();
                s->wait->Signal();
            });
        },
        &shared, 0, nullptr);
    // The posted task runs on this thread inside Wait, and its own Signal then ends that wait.
    wait.Wait();
    EXPECT_EQ(shared.ranOn.load(), GetCurrentThreadId());
    // shared and wait live on this stack and the poster uses them, so the thread has to end before
    // the test returns.
    WaitForSingleObject(poster, kPatience);
    CloseHandle(poster);
}

TEST(TaskDelivery, TasksOfAThreadThatEndsAreAbandonedNotLost)
{
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE events[2] = {go, ready};
    DWORD id = 0;
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* e = static_cast<HANDLE*>(p);
            tarn::kernel::EnsureQueue();
            SetEvent(e[1]);
            // The worker blocks on a plain wait and then ends without serving its queue, so a task
            // posted meanwhile is still pending at its end.
            return WaitForSingleObject(e[0], kPatience);
        },
        events, 0, &id);
    ASSERT_EQ(WaitForSingleObject(ready, kPatience), WAIT_OBJECT_0);
    // -1 means the callback was never called, 0 that it was abandoned and 1 that it ran.
    int outcome = -1;
    ASSERT_TRUE(tarn::kernel::PostTask(id, [&](bool run) { outcome = run ? 1 : 0; }));
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(worker, kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(outcome, 0);
    EXPECT_FALSE(tarn::kernel::PostTask(id, [](bool) {}));
    CloseHandle(worker);
    CloseHandle(go);
    CloseHandle(ready);
}

TEST(TaskDelivery, TheApplicationsQuotaNeitherRefusesNorCountsTheRuntimesTasks)
{
    tarn::kernel::EnsureQueue();
    DWORD self = GetCurrentThreadId();
    // Posts until the queue refuses, which makes 10000 accepted messages.
    int posted = 0;
    while (PostThreadMessageA(self, WM_USER, 0, 0)) ++posted;
    EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, GetLastError());
    EXPECT_EQ(10000, posted);
    int ran = 0;
    // run counts as 1 or 0, so ran reaches 3 only if each of the three tasks was really executed.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tarn::kernel::PostTask(self, [&](bool run) { ran += run; }));
    EXPECT_FALSE(PostThreadMessageA(self, WM_USER, 0, 0));
    tarn::kernel::RunPendingTasks();
    EXPECT_EQ(3, ran);
    MSG message;
    int drained = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ++drained;
    // Running the tasks took no message from the queue, and no task shows up as a message.
    EXPECT_EQ(10000, drained);
}
