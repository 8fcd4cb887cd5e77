#include "com/activation/class_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/guid_text.h"

#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460L
#endif

namespace tarn::com::activation {

HRESULT ClassLock::Take(const std::string& folder, REFCLSID clsid, DWORD limitMs, std::string* problem)
{
    if (fd_) return S_FALSE;
    const std::string path = folder + "/" + GuidText(clsid) + ".lock";
    auto refuse = [&](HRESULT hr, const std::string& what) {
        if (problem) *problem = what;
        return hr;
    };
    // Never through a link: one at the lock's path would have us create its target elsewhere.
    // Never blocking: a FIFO there would hold the open.
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd && errno == ELOOP)
        return refuse(E_ACCESSDENIED, "the class lock " + path + " is a symbolic link; it is left as it is");
    if (!fd) return refuse(HRESULT_FROM_WIN32(ERROR_CANTOPEN), "cannot open the class lock " + path + ": " + strerror(errno));
    struct stat about {};
    if (fstat(fd.Get(), &about) != 0 || !S_ISREG(about.st_mode))
        return refuse(E_ACCESSDENIED, "the class lock " + path + " is not a file; it is left as it is");
    // flock has no timeout of its own; the lock is held for one activation, so polling is cheap.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    auto pause = std::chrono::milliseconds(1);
    while (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return refuse(HRESULT_FROM_WIN32(ERROR_TIMEOUT), "the class lock " + path + " stayed taken for " +
                                                                 std::to_string(limitMs) + " ms");
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    fd_ = std::move(fd);
    return S_OK;
}

}  // namespace tarn::com::activation
