// What the benchmark programs time with, and how they stop at a failed call.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/support/Guarded.h"
#include "platform/system.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double NanosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

inline void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) Fail(std::string(what) + " failed: 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", (unsigned)hr);
        return std::string(text);
    }());
}

}  // namespace bench
