// Timing of many small round trips: the median, over batches, of the time one round trip takes,
// so that a slow moment (a page fault, another process's build) does not move the figure.
#pragma once

#include <functional>

#include "platform/system.h"

// Makes `count` round trips and writes the median per round trip, in microseconds. The first
// failing round trip ends the run with its result.
HRESULT MeasureRoundTrips(unsigned count, const std::function<HRESULT()>& roundTrip, double* microseconds);
