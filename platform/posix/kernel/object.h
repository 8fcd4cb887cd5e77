// Waitable kernel objects behind HANDLE values, shared by events and threads.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "kernel/kernel.h"

namespace tarn::kernel {

// An object that is signalled or not; a satisfied wait may consume the signal.
class Waitable {
public:
    explicit Waitable(bool consumedByWait, bool signalled = false)
        : m_consumedByWait(consumedByWait), m_signalled(signalled) {}
    virtual ~Waitable() = default;

    void Signal();
    void Unsignal();
    DWORD Wait(DWORD milliseconds);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const bool m_consumedByWait;
    bool m_signalled;
};

// The handle table: values are never reused, so a stale handle stays invalid.
HANDLE InsertHandle(std::shared_ptr<Waitable> object);
std::shared_ptr<Waitable> FindHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);
// How many handles are open, so that a test can tell a leaked handle from a closed one.
size_t OpenHandleCount();

}  // namespace tarn::kernel
