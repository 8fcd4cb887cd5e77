// The account's home folder through the C library, which asks whatever account sources the
// system is set up with.
#include <pwd.h>
#include <unistd.h>

#include "registry/registry.h"

namespace tarn::registry {

std::string AccountHome()
{
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

}  // namespace tarn::registry
