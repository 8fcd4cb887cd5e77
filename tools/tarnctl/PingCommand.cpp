// tarnctl ping [-n N]: activation time, then N get_Launcher round trips through the vtable proxy.
#include <chrono>
#include <cstdio>

#include "Activation.h"
#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "RoundTrips.h"
#include "RunningServers.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/owners.h"

namespace {

// The server's answer for an empty Launcher is as good a ping as an object.
constexpr HRESULT kNothingStored = MAKE_HRESULT(1, FACILITY_CONTROL, 1);

HRESULT GetLauncherOnce(ILaunch* launch)
{
    tarn::ComRef<IUnknown> stored;
    HRESULT hr = launch->get_Launcher(stored.Receive());
    if (hr != kNothingStored) return hr;
    // Its error object is not to be read as that of a later failure.
    tarn::ComRef<IErrorInfo> discarded;
    GetErrorInfo(0, discarded.Receive());
    return S_OK;
}

}  // namespace

int RunPing(const Arguments& args)
{
    unsigned count = 10000;
    if (int status = TakeCount(args, &count)) return status;
    ComApartment com;
    if (FAILED(com.Result())) return Fail("CoInitialize", com.Result());

    bool wasRunning = LaunchServerRunning();
    auto start = std::chrono::steady_clock::now();
    tarn::ComRef<ILaunch> launch;
    HRESULT hr = ActivateLaunch(IID_ILaunch, launch.ReceiveVoid());
    if (FAILED(hr)) return FailActivation(hr);
    std::chrono::duration<double, std::micro> activation = std::chrono::steady_clock::now() - start;

    double microseconds = 0;
    hr = MeasureRoundTrips(count, [&] { return GetLauncherOnce(launch.Get()); }, &microseconds);
    if (FAILED(hr)) return Fail("get_Launcher", hr);

    std::printf("activation: %.0f us (server started: %s)\n", activation.count(), wasRunning ? "no" : "yes");
    std::printf("round trip: %.1f us (median of %u)\n", microseconds, count);
    return 0;
}
