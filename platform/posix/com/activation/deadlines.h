// How long each step of reaching a server may take before the server counts as not answering.
// The defaults live here and nowhere else; TARN_DEADLINE_SCALE (a whole number from 1 to 100)
// multiplies all of them, for slow machines and debuggers.
#pragma once

#include "base/types.h"

namespace tarn::com::activation {

struct Deadlines {
    DWORD connectMs;      // the endpoint accepts the connection
    DWORD helloMs;        // the peer says who it is
    DWORD classObjectMs;  // the peer hands out its class object
    DWORD serverStartMs;  // a server started on demand publishes its class
};

constexpr Deadlines kDefaultDeadlines = {2000, 2000, 5000, 30000};
constexpr char kDeadlineScaleVariable[] = "TARN_DEADLINE_SCALE";

// The defaults, scaled, unless changed.
Deadlines CurrentDeadlines();
// Tests: deadlines of their own (not scaled); Reset goes back to the defaults.
void SetDeadlines(const Deadlines& deadlines);
void ResetDeadlines();

}  // namespace tarn::com::activation
