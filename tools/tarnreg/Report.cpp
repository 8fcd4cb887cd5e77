#include "Report.h"

#include <cstdio>
#include <cstring>

#include "PrintableText.h"
#include "ResultMeaning.h"
#include "ToolOptions.h"
#include "registry/store_control.h"

int ReportFailure(const std::string& what, HRESULT result)
{
    std::fprintf(stderr, "tarnreg: %s: error %s\n", what.c_str(), DescribeResult(result).c_str());
    return kExitFailure;
}

namespace {

// The store's advice names the variable; a user who gave --registry changes that instead.
std::string InTheUsersTerms(std::string advice)
{
    if (!Options().registryGiven) return advice;
    const struct {
        const char *from, *to;
    } phrases[] = {{"point TARN_REGISTRY at", "give --registry"}, {"for TARN_REGISTRY", "for --registry"},
                   {"TARN_REGISTRY", "--registry"}};
    for (const auto& phrase : phrases)
        for (size_t at; (at = advice.find(phrase.from)) != std::string::npos;)
            advice.replace(at, std::strlen(phrase.from), phrase.to);
    return advice;
}

}  // namespace

void TellOfStoreTrouble(LONG code)
{
    if (std::string problem = TarnRegStoreProblem(); !problem.empty()) {
        std::fprintf(stderr, "tarnreg: %s\n", Printable(InTheUsersTerms(problem)).c_str());
        return;
    }
    // A store that opened can still fail to read or write: say why, when the file shows it.
    if (code != ERROR_CANTWRITE && code != ERROR_CANTREAD && code != ERROR_CANTOPEN && code != ERROR_REGISTRY_IO_FAILED)
        return;
    if (std::string trouble = TarnRegDiagnoseStore(); !trouble.empty())
        std::fprintf(stderr, "tarnreg: %s\n", Printable(InTheUsersTerms(trouble)).c_str());
}

int ReportRegistryFailure(const std::string& command, const KeyPath& key, LONG code, const std::string* value)
{
    std::string what = command + " " + Printable(key.FullName());
    if (value) what += " value " + (value->empty() ? std::string("@") : "'" + Printable(*value) + "'");
    if (code != ERROR_FILE_NOT_FOUND) return ReportStoreFailure(what, code);
    // Not the file system's "file not found": the reason, then the code for those who look it up.
    std::fprintf(stderr, "tarnreg: %s: %s not found (0x%08X, store %s)\n", what.c_str(), value ? "value" : "key",
                 (unsigned)HRESULT_FROM_WIN32(code), Printable(StoreFileName()).c_str());
    TellOfStoreTrouble(code);
    return kExitFailure;
}

int ReportStoreFailure(const std::string& what, LONG code)
{
    std::fprintf(stderr, "tarnreg: %s: error %s (store %s)\n", what.c_str(), DescribeResult(HRESULT_FROM_WIN32(code)).c_str(),
                 Printable(StoreFileName()).c_str());
    // A store that was refused says why, with the fix.
    TellOfStoreTrouble(code);
    return kExitFailure;
}

void TellOfWaits()
{
    TarnRegSetWaitNotice([](const char* store) {
        std::fprintf(stderr, "tarnreg: waiting for another program that is writing to the store %s (up to 20 s)\n",
                     Printable(store).c_str());
    });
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
