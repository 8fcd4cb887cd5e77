#include "com/activation/class_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "base/guid_text.h"

#ifndef ERROR_TIMEOUT
#define ERROR_TIMEOUT 1460L
#endif

namespace tarn::com::activation {

HRESULT ClassLock::Take(const std::string& folder, REFCLSID clsid, DWORD limitMs)
{
    if (fd_) return S_FALSE;
    const std::string path = folder + "/" + GuidText(clsid) + ".lock";
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return HRESULT_FROM_WIN32(ERROR_CANTOPEN);
    // flock has no timeout of its own; the lock is held for one activation, so polling is cheap.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    auto pause = std::chrono::milliseconds(1);
    while (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    fd_ = std::move(fd);
    return S_OK;
}

}  // namespace tarn::com::activation
