// The account's home folder for a statically linked program, which cannot load the C library's
// account sources: read from /etc/passwd. A server started for a client is told the client's
// store when the client found it through its account, so the two agree.
#include <unistd.h>

#include "registry/registry.h"

namespace tarn::registry {

std::string AccountHome() { return HomeInAccountFile("/etc/passwd", getuid()); }

}  // namespace tarn::registry
