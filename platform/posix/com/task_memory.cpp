#include <cstdlib>

#include "base/faults.h"
#include "base/types.h"

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CoTaskMemAlloc, &code)) return nullptr;
    // malloc(0) may give null; COM hands out a valid block for 0 bytes.
    return std::malloc(size ? size : 1);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::CoTaskMemRealloc, &code)) return nullptr;
    return std::realloc(block, size ? size : 1);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }
