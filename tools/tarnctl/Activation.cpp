#include "Activation.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Failure.h"
#include "com/runtime_folder.h"

const OLECHAR kLaunchProgId[] = u"TarnLauncher.Launch";

namespace {

// The server beside this tool in the build tree (build/linux/tools/tarnctl beside
// build/linux/tarnlauncher), else its name alone.
std::string ServerPath()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "tarnlauncher";
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));
    char server[PATH_MAX];
    if (!realpath((folder + "/../tarnlauncher").c_str(), server)) return "tarnlauncher";
    return server;
}

bool NotRegistered(HRESULT result) { return result == CO_E_CLASSSTRING || result == REGDB_E_CLASSNOTREG; }

}  // namespace

HRESULT ActivateLaunch(REFIID iid, void** object)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(kLaunchProgId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, iid, object);
}

int FailActivation(HRESULT result)
{
    Fail("activating TarnLauncher.Launch", result);
    // The runtime refuses a folder that others could reach; the code alone does not say which.
    std::string folder, problem;
    if (FAILED(tarn::com::RuntimeFolder(&folder, &problem)) && !problem.empty())
        std::fprintf(stderr, "tarnctl: %s\n", problem.c_str());
    if (!NotRegistered(result)) return kFailed;
    const char* store = std::getenv("TARN_REGISTRY");
    std::fprintf(stderr,
                 "tarnctl: the server is not registered in %s%s; register it with:\n"
                 "    %s /RegServer\n",
                 store ? "the store " : "the default store", store ? store : "", ServerPath().c_str());
    return kFailed;
}
