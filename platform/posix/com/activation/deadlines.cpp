/*
 * Keeps one process-wide set of deadlines behind a mutex. The first reader fills it from the
 * defaults and the environment's scale, and later readers get a copy of the same values until they
 * are set or reset.
 */
#include "com/activation/deadlines.h"

#include "base/decimal.h"

#include <cstdlib>
#include <mutex>

namespace tarn::com::activation {
namespace {

Deadlines Scaled()
{
    Deadlines deadlines = kDefaultDeadlines;
    const char* text = getenv(kDeadlineScaleVariable);
    uint64_t scale = 1;
    // Only ever longer: a scale that is no whole number from 1 to 100 is no scale.
    if (!text || !ParseDecimal(text, 100, &scale) || scale < 1) scale = 1;
    // Even the longest default at the largest scale fits a DWORD: 30000 * 100 is 3000000 ms.
    deadlines.connectMs *= (DWORD)scale;
    deadlines.helloMs *= (DWORD)scale;
    deadlines.classObjectMs *= (DWORD)scale;
    deadlines.serverStartMs *= (DWORD)scale;
    return deadlines;
}

struct Current {
    std::mutex lock;
    bool set = false;
    Deadlines deadlines{};
};

Current& Own()
{
    // Never deleted, so code that runs during static destruction can still use it.
    static Current* current = new Current;
    return *current;
}

}  // namespace

Deadlines CurrentDeadlines()
{
    Current& current = Own();
    std::lock_guard<std::mutex> guard(current.lock);
    if (!current.set) {
        current.deadlines = Scaled();
        current.set = true;
    }
    return current.deadlines;
}

void SetDeadlines(const Deadlines& deadlines)
{
    Current& current = Own();
    std::lock_guard<std::mutex> guard(current.lock);
    current.deadlines = deadlines;
    current.set = true;
}

void ResetDeadlines()
{
    Current& current = Own();
    std::lock_guard<std::mutex> guard(current.lock);
    // Only the flag is cleared; the next CurrentDeadlines reads the environment again.
    current.set = false;
}

}  // namespace tarn::com::activation
