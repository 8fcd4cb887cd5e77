#include "Report.h"

#include <cstdio>

#include "PrintableText.h"
#include "ResultMeaning.h"
#include "registry/store_control.h"

int ReportFailure(const std::string& what, HRESULT result)
{
    std::fprintf(stderr, "tarnreg: %s: error %s\n", what.c_str(), DescribeResult(result).c_str());
    return kExitFailure;
}

int ReportRegistryFailure(const std::string& command, const KeyPath& key, LONG code, const std::string* value)
{
    std::string what = command + " " + Printable(key.FullName());
    if (value) what += " value " + (value->empty() ? std::string("@") : "'" + Printable(*value) + "'");
    return ReportStoreFailure(what, code);
}

int ReportStoreFailure(const std::string& what, LONG code)
{
    std::fprintf(stderr, "tarnreg: %s: error %s (store %s)\n", what.c_str(), DescribeResult(HRESULT_FROM_WIN32(code)).c_str(),
                 Printable(StoreFileName()).c_str());
    // A store that was refused says why, with the fix.
    if (std::string problem = TarnRegStoreProblem(); !problem.empty())
        std::fprintf(stderr, "tarnreg: %s\n", Printable(problem).c_str());
    return kExitFailure;
}

int ReportError(const std::string& what)
{
    std::fprintf(stderr, "tarnreg: %s\n", what.c_str());
    return kExitFailure;
}

int ReportUsage(const std::string& what)
{
    std::fprintf(stderr, "tarnreg: %s\nTry 'tarnreg --help'.\n", what.c_str());
    return kExitUsage;
}

namespace {

std::string g_storeShown;

}  // namespace

void ShowStoreAs(const std::string& file) { g_storeShown = file; }

std::string StoreFileName() { return g_storeShown.empty() ? TarnRegStorePath() : g_storeShown; }
