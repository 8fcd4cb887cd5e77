/*
 * Lets a command go on unless stat says that the store's file is absent; a store in memory passes
 * without a look at the disk, and only ENOENT counts as absent.
 */
#include "ExistingStore.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "PrintableText.h"
#include "Report.h"
#include "ToolOptions.h"

int RequireExistingStore(const char* command)
{
    std::string store = StoreFileName();
    struct stat status;
    if (store == ":memory:" || stat(store.c_str(), &status) == 0) return 0;
    if (errno != ENOENT)  // the store itself says what else is wrong
        return 0;
    return ReportError(std::string(command) + ": there is no store at " + Printable(store) +
                       (Options().registryGiven ? " (given by --registry)" : "") +
                       "; nothing has been registered there yet");
}
