/*
 * Builds each critical section on a std::recursive_mutex from the heap, with the owner's thread id
 * and the recursion count kept beside it. Entering locks first and then records the owner; leaving
 * checks the owner and clears it before unlocking. A section has to be initialised before use, and
 * no thread may be inside when it is deleted, since the mutex goes with it.
 */
#include <atomic>
#include <mutex>
#include <new>

#include "base/faults.h"
#include "kernel/kernel.h"

namespace {

// Another thread may look at the owner while the owner changes it.
std::atomic_ref<DWORD> Owner(LPCRITICAL_SECTION section) { return std::atomic_ref<DWORD>(section->owningThread); }

// Null for a null section and for one already deleted, whose fields are zero. Entering then does
// nothing, and trying to enter gives FALSE.
std::recursive_mutex* LockOf(LPCRITICAL_SECTION section)
{
    return section ? static_cast<std::recursive_mutex*>(section->lock) : nullptr;
}

BOOL Initialize(LPCRITICAL_SECTION section, DWORD spinCount, tarn::faults::Point service)
{
    uint32_t code;
    if (tarn::faults::Take(service, &code)) {
        SetLastError(code);
        return FALSE;
    }
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* lock = new (std::nothrow) std::recursive_mutex;
    if (!lock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *section = CRITICAL_SECTION{lock, 0, 0, spinCount & 0x00FFFFFF};
    return TRUE;
}

}  // namespace

// Windows cannot fail this one any more, so neither do we (short of memory).
void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    Initialize(section, 0, tarn::faults::Point::InitializeCriticalSection);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    return Initialize(section, spinCount, tarn::faults::Point::InitializeCriticalSectionAndSpinCount);
}

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD)
{
    return Initialize(section, spinCount, tarn::faults::Point::InitializeCriticalSectionEx);
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    auto* lock = LockOf(section);
    if (!lock) return;
    lock->lock();
    Owner(section).store(GetCurrentThreadId(), std::memory_order_relaxed);
    // A plain field is enough, as only the thread that holds the mutex changes it.
    ++section->recursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    auto* lock = LockOf(section);
    if (!lock || !lock->try_lock()) return FALSE;
    Owner(section).store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++section->recursionCount;
    return TRUE;
}

// Leaving a section the thread does not own would unlock someone else's mutex: ignored.
void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    auto* lock = LockOf(section);
    if (!lock || Owner(section).load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
    // After two enters the first leave brings the count to 1 and keeps the owner; the second
    // clears it. That must come before the unlock, or it could wipe out the id of the next owner.
    if (--section->recursionCount == 0) Owner(section).store(0, std::memory_order_relaxed);
    lock->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete LockOf(section);
    if (section) *section = CRITICAL_SECTION{};
}
