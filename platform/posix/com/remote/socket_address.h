// The address of a Unix socket in the runtime folder, however long the folder's path: a socket
// address holds about 108 bytes, a folder path may hold thousands.
#pragma once

#include <sys/un.h>

#include <string>

#include "base/file_descriptor.h"
#include "base/types.h"

namespace tarn::com::remote {

// An address for the socket at `path` (absolute). When the path does not fit, the address goes
// through a descriptor of the socket's folder (/proc/self/fd/N/name), which `folder` keeps open
// for as long as the address is used. HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when even
// that does not fit; HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) when the folder cannot be opened.
HRESULT SocketAddress(const std::string& path, sockaddr_un* address, FileDescriptor* folder);

}  // namespace tarn::com::remote
