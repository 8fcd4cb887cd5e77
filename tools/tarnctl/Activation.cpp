#include "Activation.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Failure.h"
#include "PeerText.h"
#include "com/runtime_folder.h"
#include "registry/store_control.h"

const OLECHAR kLaunchProgId[] = u"TarnLauncher.Launch";

namespace {

// The server one folder up in the build tree (build/linux/tools/tarnctl, build/linux/tarnlauncher)
// or beside this tool where it is installed (PREFIX/bin), else its name alone.
std::string ServerPath()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "tarnlauncher";
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));
    char server[PATH_MAX];
    for (const char* place : {"/../tarnlauncher", "/tarnlauncher"})
        if (realpath((folder + place).c_str(), server)) return server;
    return "tarnlauncher";
}

// A path as one word for a POSIX shell, quoted only when it needs to be.
std::string ShellWord(const std::string& text)
{
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@%=") == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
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
    // A store that cannot be read says nothing about what is registered in it: its cause
    // comes instead of the advice to register.
    std::string trouble = TarnRegStoreProblem();
    if (trouble.empty()) trouble = TarnRegDiagnoseStore();
    if (!trouble.empty()) {
        std::fprintf(stderr, "tarnctl: the registry store cannot be used: %s\n", ShowPeerText(trouble).text.c_str());
        return kFailed;
    }
    const char* store = std::getenv("TARN_REGISTRY");
    // The server registers into the store its environment names: a given store goes with it.
    std::string command = ShellWord(ServerPath()) + " /RegServer";
    if (store && *store) command = "TARN_REGISTRY=" + ShellWord(store) + " " + command;
    std::fprintf(stderr,
                 "tarnctl: the server is not registered in %s%s; register it with:\n"
                 "    %s\n",
                 store ? "the store " : "the default store", store ? store : "", command.c_str());
    return kFailed;
}
