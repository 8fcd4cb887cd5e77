/*
 * Keeps the process's table of handles and the signal-and-wait logic of the objects behind them.
 * The table and each waiter hold shared pointers, so closing a handle during a wait does not
 * destroy the object being waited on. The table's lock is held only for lookups and changes, not
 * while waiting; each object has a lock of its own for its signal.
 */
#include "kernel/object.h"

#include <chrono>
#include <unordered_map>

namespace tarn::kernel {
namespace {

// Values run 4, 8, 12 and so on, which leaves 0 free to mean no handle.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Waitable>> objects;
    uintptr_t next = 4;
};

// Never destroyed: detached threads may still close handles while the process exits.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

void Waitable::Signal()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = true;
    m_changed.notify_all();
}

void Waitable::Unsignal()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signalled = false;
}

DWORD Waitable::Wait(DWORD milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    auto signalled = [this] { return m_signalled; };
    if (milliseconds == INFINITE) {
        m_changed.wait(guard, signalled);
    } else {
        // A fixed deadline, so that wake-ups without a signal do not lengthen the wait. With 0
        // milliseconds it only polls.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!m_changed.wait_until(guard, deadline, signalled)) return WAIT_TIMEOUT;
    }
    // Still under the lock that saw the signal: of several threads woken by one Signal, the first
    // takes it and the others go on waiting.
    if (m_consumedByWait) m_signalled = false;
    return WAIT_OBJECT_0;
}

HANDLE InsertHandle(std::shared_ptr<Waitable> object)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Waitable> FindHandle(HANDLE handle)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle)
{
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // object's destructor runs with the table unlocked.
    std::shared_ptr<Waitable> removed;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) return false;
    removed = std::move(it->second);
    table.objects.erase(it);
    return true;
}

size_t OpenHandleCount()
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.objects.size();
}

}  // namespace tarn::kernel

using tarn::kernel::FindHandle;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    auto object = FindHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle)
{
    if (tarn::kernel::RemoveHandle(handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
