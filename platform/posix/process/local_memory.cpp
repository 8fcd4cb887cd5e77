#include <cstdlib>

#include "base/faults.h"
#include "process/process.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::LocalAlloc, &code)) {
        SetLastError(code ? code : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only fixed blocks: a moveable block's handle is no pointer, and no caller here wants one.
    if (flags & ~static_cast<UINT>(LMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A block of 0 bytes is still a block that LocalFree takes back.
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL block)
{
    std::free(block);
    return nullptr;
}
