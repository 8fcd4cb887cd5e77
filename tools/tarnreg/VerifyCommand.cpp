// verify: the store's integrity check, for a store that behaves oddly or after a crash.
#include <cstdio>

#include "Command.h"
#include "ExistingStore.h"
#include "PrintableText.h"
#include "Report.h"
#include "registry/store_control.h"

namespace {

// `args` holds only the words after the command's name, with the tool's own options already taken
// out by Main, so whatever is left is a usage error.
int Run(const std::vector<std::string>& args)
{
    if (!args.empty()) return ReportUsage("verify takes no arguments");
    if (int failure = RequireExistingStore("verify")) return failure;
    std::string report;
    LONG rc = TarnRegCheckIntegrity(&report);
    if (rc == ERROR_SUCCESS) {
        std::printf("%s: ok\n", Printable(StoreFileName()).c_str());
        return 0;
    }
    // An empty report prints no blank line, and the code in rc is reported either way.
    if (!report.empty()) std::fprintf(stderr, "%s\n", Printable(report).c_str());
    return ReportStoreFailure("verify", rc);
}

const CommandRegistration registered{{
    "verify", "verify",
    "Runs the store's integrity check: prints \"FILE: ok\", or the findings and exit status 1.", Run}};

}  // namespace
