/*
 * Runs Win32-style threads on detached std::threads. CreateThread makes a waitable object shared
 * by the returned handle and the new thread. The start routine's result goes into a thread-local,
 * whose destructor stores it in that object and signals it; GetExitCodeThread reads it back
 * through the handle. StartDetached runs a body with neither handle nor exit code.
 */
#include <atomic>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "base/faults.h"
#include "kernel/detached_thread.h"
#include "kernel/object.h"

namespace {

class ThreadObject : public tarn::kernel::Waitable {
public:
    ThreadObject() : Waitable(false) {}

    void Finish(DWORD code)
    {
        // Stored before the signal, so that a waiter which wakes reads the final code and not
        // STILL_ACTIVE.
        exitCode.store(code);
        Signal();
    }

    std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

std::atomic<DWORD> g_nextThreadId{0x1000};
thread_local DWORD t_threadId = 0;

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

// The handle is signalled from the last thread-local object to go, after the thread's
// queue and apartment have been taken down.
struct ThreadEnd {
    std::shared_ptr<ThreadObject> thread;
    DWORD code = 0;
    ~ThreadEnd()
    {
        // Null on a thread that CreateThread did not start, which has no handle to signal.
        if (thread) thread->Finish(code);
    }
};
thread_local ThreadEnd t_end;

}  // namespace

DWORD GetCurrentThreadId()
{
    // Zero means no id yet: a thread that CreateThread did not start draws one on its first call.
    if (!t_threadId) t_threadId = NewThreadId();
    return t_threadId;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CreateThread, &code)) {
        SetLastError(code);
        return nullptr;
    }
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Nothing here starts a thread suspended, so there is no ResumeThread either.
    if (creationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::shared_ptr<ThreadObject> thread(new (std::nothrow) ThreadObject);
    if (!thread) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Drawn here rather than in the new thread, so that the caller gets the id without waiting for
    // it.
    DWORD id = NewThreadId();
    try {
        std::thread([thread, start, parameter, id] {
            t_threadId = id;
            // Touched before `start` runs: thread-locals go in reverse order of construction, so
            // those that `start` first uses are gone before the handle is signalled.
            t_end.thread = thread;
            t_end.code = start(parameter);
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return tarn::kernel::InsertHandle(std::move(thread));
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    auto thread = std::dynamic_pointer_cast<ThreadObject>(tarn::kernel::FindHandle(handle));
    // A handle to another kind of object casts to null too, and a bad handle is reported ahead of
    // a null `exitCode`.
    if (!thread || !exitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->exitCode.load();
    return TRUE;
}

namespace tarn::kernel {

bool StartDetached(std::function<void()> body)
{
    if (tarn::faults::Take(tarn::faults::Point::CreateThread, nullptr)) return false;
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace tarn::kernel
