// The client side of bench_calls's activation figures, in a program linked as tarnctl is (the
// C++ runtime inside, no libm, nothing else beside libc), so that a client's first calls resolve
// what tarnctl's would, not what bench_calls's libdbus and its libraries bring:
//
//   bench_client activate FOLDER [two-step]   cold activation in FOLDER; prints
//                                             "<ns> <server pid> <start>"
//   bench_client reconnect SECOND [two-step]  first activation of a fresh process, then one over
//                                             a new connection to SECOND's server; prints "<ns> <ns>"
//
// Activation is CoCreateInstance, as tarnctl's; with "two-step", CoGetClassObject and then the
// class object's CreateInstance.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/Guarded.h"
#include "bench/support/Measure.h"
#include "bench/support/ServerWatch.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/system.h"

namespace {

using namespace bench;

bool g_twoSteps = false;

// Activation as the benchmark counts it, up to the instance's proxy; nanoseconds. *factory is
// the class object of two steps, else null.
double Activate(IClassFactory** factory, ILaunch** launch)
{
    const auto start = Clock::now();
    if (!g_twoSteps) {
        Check(CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, (void**)launch),
              "CoCreateInstance");
        return NanosSince(start);
    }
    Check(CoGetClassObject(CLSID_Launch, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, (void**)factory),
          "CoGetClassObject");
    Check((*factory)->CreateInstance(nullptr, IID_ILaunch, (void**)launch), "CreateInstance");
    return NanosSince(start);
}

// Activation as a process that has no connection yet: connect, class object, CreateInstance,
// in a runtime folder where no server runs yet. Prints the time and the server.
int ActivateRole(const char* folder)
{
    if (folder) setenv("TARN_RUNTIME_DIR", folder, 1);
    Check(CoInitialize(nullptr), "CoInitialize");
    IClassFactory* factory = nullptr;
    ILaunch* launch = nullptr;
    const double took = Activate(&factory, &launch);
    Publication record;
    if (!Server(&record)) Fail("no server published");
    std::printf("%.0f %d %llu\n", took, (int)record.pid, (unsigned long long)record.startTime);
    std::fflush(stdout);
    launch->Release();
    if (factory) factory->Release();
    CoUninitialize();
    return 0;
}

// Activation first as a fresh process, then, with the interface's type library known, once more
// over a new connection: to the server of `second`, a runtime folder with a server of its own.
// Prints both times.
int ReconnectRole(const char* second)
{
    Check(CoInitialize(nullptr), "CoInitialize");
    std::vector<IUnknown*> kept;
    double took[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) setenv("TARN_RUNTIME_DIR", second, 1);
        IClassFactory* factory = nullptr;
        ILaunch* launch = nullptr;
        took[i] = Activate(&factory, &launch);
        if (factory) kept.push_back(factory);
        kept.push_back(launch);
    }
    std::printf("%.0f %.0f\n", took[0], took[1]);
    std::fflush(stdout);
    for (IUnknown* object : kept) object->Release();
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string role = argc > 1 ? argv[1] : "";
    g_twoSteps = argc > 3 && std::string(argv[3]) == "two-step";
    // A process's first clock read maps the kernel's clock pages, two page faults that belong to
    // the measuring, not to the activation: the runtime reads no clock on its way.
    (void)Clock::now();
    return Guarded([&] {
        if (role == "activate") return ActivateRole(argc > 2 ? argv[2] : nullptr);
        if (role == "reconnect" && argc > 2) return ReconnectRole(argv[2]);
        Fail("usage: bench_client activate [FOLDER [two-step]] | reconnect SECOND [two-step]");
    });
}
