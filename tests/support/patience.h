// How long a test waits for something that must happen; generous, since no test measures time.
#pragma once

#include <chrono>
#include <thread>

#include "platform/system.h"

constexpr DWORD kPatience = 30000;

// Whether `condition` came true within `limit`; it is asked again every `step` until then.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(kPatience),
                std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}
