/*
 * Builds the address of a Unix socket from its path, going through an open descriptor of the
 * folder when the path itself is too long.
 */
#include "com/remote/socket_address.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

#include "com/remote/endpoint.h"

namespace tarn::com::remote {

HRESULT SocketAddress(const std::string& path, sockaddr_un* address, FileDescriptor* folder)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::string reachable = path;
    // One byte stays for the terminating zero, which the cleared struct supplies: of 108 bytes, a
    // 107-character path fits directly and a 108-character one takes the detour.
    if (path.size() >= sizeof address->sun_path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
            return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        folder->Reset(open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!*folder) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        reachable = "/proc/self/fd/" + std::to_string(folder->Get()) + path.substr(slash);
    }
    if (reachable.empty() || reachable.size() >= sizeof address->sun_path)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(address->sun_path, reachable.data(), reachable.size());
    return S_OK;
}

}  // namespace tarn::com::remote
