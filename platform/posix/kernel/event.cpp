/*
 * Implements events as Waitable objects in the shared handle table: creation returns a handle, and
 * setting or resetting looks the object up again by that handle.
 */
#include <new>

#include "base/faults.h"
#include "kernel/object.h"

namespace {

class Event : public tarn::kernel::Waitable {
public:
    // An auto-reset event is one whose signal is used up by a wait, hence the negation.
    Event(bool manualReset, bool signalled) : Waitable(!manualReset, signalled) {}
};

std::shared_ptr<Event> FindEvent(HANDLE handle)
{
    // The cast refuses handles of other kinds, such as threads. The shared pointer keeps the event
    // alive even if another thread closes the handle meanwhile.
    auto event = std::dynamic_pointer_cast<Event>(tarn::kernel::FindHandle(handle));
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CreateEventA, &code)) {
        SetLastError(code);
        return nullptr;
    }
    // Named events are shared between processes; nothing here needs them.
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::shared_ptr<Event> event(new (std::nothrow) Event(manualReset, initialState));
    if (!event) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return tarn::kernel::InsertHandle(std::move(event));
}

BOOL SetEvent(HANDLE handle)
{
    auto event = FindEvent(handle);
    if (!event) return FALSE;
    event->Signal();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    auto event = FindEvent(handle);
    if (!event) return FALSE;
    event->Unsignal();
    return TRUE;
}
