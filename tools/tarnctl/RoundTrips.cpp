/*
 * Times up to 20 batches, averages each over its own trips and takes the median of those averages;
 * a failed trip returns at once and leaves *microseconds unwritten.
 */
#include "RoundTrips.h"

#include <algorithm>
#include <chrono>
#include <vector>

HRESULT MeasureRoundTrips(unsigned count, const std::function<HRESULT()>& roundTrip, double* microseconds)
{
    using Clock = std::chrono::steady_clock;
    const unsigned batches = std::min(count, 20u);
    std::vector<double> perTrip;
    for (unsigned batch = 0; batch < batches; ++batch) {
        // The first batches take the remainder, so that every round trip asked for is made.
        unsigned size = count / batches + (batch < count % batches ? 1 : 0);
        // For 50 trips, the first 10 batches make 3 each and the other 10 make 2.
        auto start = Clock::now();
        for (unsigned i = 0; i < size; ++i)
            if (HRESULT hr = roundTrip(); FAILED(hr)) return hr;
        std::chrono::duration<double, std::micro> spent = Clock::now() - start;
        perTrip.push_back(spent.count() / size);
    }
    std::sort(perTrip.begin(), perTrip.end());
    // With 20 batches the result is the mean of sorted entries 9 and 10.
    size_t middle = perTrip.size() / 2;
    *microseconds = perTrip.size() % 2 ? perTrip[middle] : (perTrip[middle - 1] + perTrip[middle]) / 2;
    return S_OK;
}
