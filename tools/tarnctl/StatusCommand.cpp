// tarnctl status: what runs for this user, like a bus's list command: the published classes from
// their records, and the processes that export objects from their endpoints' describe answers.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "Text.h"
#include "base/guid_text.h"
#include "com/activation/publication.h"
#include "com/remote/endpoint.h"
#include "com/runtime_folder.h"

namespace {

namespace activation = tarn::com::activation;
namespace remote = tarn::com::remote;
using tarn::com::RuntimeFolder;
using tarn::GuidText;

// The class's ProgID from the registry store, else its CLSID.
std::string ClassName(REFCLSID clsid)
{
    LPOLESTR progId = nullptr;
    if (FAILED(ProgIDFromCLSID(clsid, &progId)) || !progId) return GuidText(clsid);
    size_t length = 0;
    while (progId[length]) ++length;
    std::string name = ToNarrow(progId, length);
    CoTaskMemFree(progId);
    return name;
}

// A start time in clock ticks since boot, as local wall-clock time.
std::string StartText(uint64_t ticks)
{
    std::ifstream stat("/proc/stat");
    std::string word;
    long long boot = -1;
    while (stat >> word)
        if (word == "btime" && (stat >> boot)) break;
    long perSecond = sysconf(_SC_CLK_TCK);
    if (boot < 0 || perSecond <= 0) return "at an unknown time";
    time_t started = static_cast<time_t>(boot + static_cast<long long>(ticks / static_cast<uint64_t>(perSecond)));
    tm local{};
    char text[32];
    localtime_r(&started, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

int RunStatus(const Arguments& args)
{
    if (!args.empty()) return FailUsage("status takes no arguments");
    std::string folder, problem;
    HRESULT hr = RuntimeFolder(&folder, &problem);
    if (FAILED(hr)) return Fail(problem.empty() ? "the runtime folder" : problem, hr);
    ComApartment com;
    if (FAILED(com.Result())) return Fail("CoInitialize", com.Result());

    std::vector<activation::Publication> classes = activation::ListPublications();
    std::vector<std::string> endpoints = remote::ListEndpoints();
    if (classes.empty() && endpoints.empty()) {
        std::printf("nothing runs for this user (runtime folder %s)\n", folder.c_str());
        return 0;
    }
    std::printf("published classes:%s\n", classes.empty() ? " none" : "");
    for (const activation::Publication& published : classes)
        std::printf("  %s %s  server pid %u, started %s\n", ClassName(published.clsid).c_str(),
                    GuidText(published.clsid).c_str(), static_cast<unsigned>(published.pid), StartText(published.startTime).c_str());
    std::printf("processes that export objects:%s\n", endpoints.empty() ? " none" : "");
    for (const std::string& endpoint : endpoints) {
        remote::EndpointDescription description;
        if (FAILED(remote::DescribeEndpoint(endpoint, &description))) continue;  // gone meanwhile
        std::printf("  pid %u, started %s, %u connection%s", description.pid,
                    StartText(description.startTime).c_str(), description.connections,
                    description.connections == 1 ? "" : "s");
        for (size_t i = 0; i < description.classes.size(); ++i)
            std::printf("%s%s", i ? ", " : ", publishes ", ClassName(description.classes[i]).c_str());
        std::printf("\n");
    }
    return 0;
}
