// tarnctl status: what runs for this user, like a bus's list command: the published classes from
// their records, and the processes that export objects from their endpoints' describe answers.
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ComApartment.h"
#include "Commands.h"
#include "Failure.h"
#include "Text.h"
#include "base/guid_text.h"
#include "com/activation/publication.h"
#include "com/remote/activator.h"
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
    if (boot < 0 || perSecond <= 0) return "?";
    time_t started = static_cast<time_t>(boot + static_cast<long long>(ticks / static_cast<uint64_t>(perSecond)));
    tm local{};
    char text[32];
    localtime_r(&started, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The program's name as the kernel keeps it (at most 15 bytes).
std::string ProgramName(uint32_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty()) return "?";
    for (char& c : name)
        if ((unsigned char)c < 0x20 || c == 0x7F || c == ' ') c = '?';  // a column stays one word
    return name;
}

struct Row {
    uint32_t pid = 0;
    std::string program, started, state;
    uint32_t connections = 0;  // from other processes: ours to ask is left out
    std::vector<CLSID> classes;
};

// What a process is doing, from how its describe call ended: one that is stopped or stuck lets
// the call's timeout (or Ctrl-C's cancel) end it.
std::string StateOf(HRESULT described)
{
    if (described == RPC_E_CALL_CANCELED || described == RPC_E_TIMEOUT) return "not answering";
    return "running";
}

// The pid and start time in an endpoint's name ("endpoint-PID-START"), for a process that cannot
// say them itself.
bool EndpointNamed(const std::string& endpoint, uint32_t* pid, uint64_t* startTime)
{
    const std::string name = endpoint.substr(endpoint.rfind('/') + 1);
    unsigned long parsedPid = 0;
    unsigned long long parsedStart = 0;
    int used = 0;
    if (std::sscanf(name.c_str(), "endpoint-%lu-%llu%n", &parsedPid, &parsedStart, &used) != 2 ||
        (size_t)used != name.size() || parsedPid == 0 || parsedPid > UINT32_MAX)
        return false;
    *pid = (uint32_t)parsedPid;
    *startTime = parsedStart;
    return true;
}

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json += (char)c;
        }
    }
    return json + "\"";
}

void PrintJson(const std::string& folder, const std::vector<Row>& rows)
{
    std::printf("{\"runtime_folder\": %s, \"processes\": [", JsonString(folder).c_str());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        std::printf("%s\n  {\"pid\": %u, \"program\": %s, \"started\": %s, \"state\": %s, \"connections\": %u, \"classes\": [",
                    i ? "," : "", row.pid, JsonString(row.program).c_str(), JsonString(row.started).c_str(),
                    JsonString(row.state).c_str(), row.connections);
        for (size_t j = 0; j < row.classes.size(); ++j)
            std::printf("%s{\"clsid\": %s, \"name\": %s}", j ? ", " : "", JsonString(GuidText(row.classes[j])).c_str(),
                        JsonString(ClassName(row.classes[j])).c_str());
        std::printf("]}");
    }
    std::printf("%s]}\n", rows.empty() ? "" : "\n");
}

void PrintTable(const std::string& folder, const std::vector<Row>& rows)
{
    if (rows.empty()) {
        std::printf("nothing runs for this user (runtime folder %s)\n", folder.c_str());
        return;
    }
    std::printf("%-8s %-15s %-19s %-13s %11s  %s\n", "PID", "PROGRAM", "STARTED", "STATE", "CONNECTIONS", "CLASSES");
    for (const Row& row : rows) {
        std::string classes;
        for (const CLSID& clsid : row.classes)
            classes += (classes.empty() ? "" : ", ") + ClassName(clsid) + " " + GuidText(clsid);
        std::printf("%-8u %-15s %-19s %-13s %11u  %s\n", row.pid, row.program.c_str(), row.started.c_str(),
                    row.state.c_str(), row.connections, classes.empty() ? "-" : classes.c_str());
    }
}

}  // namespace

int RunStatus(const Arguments& args)
{
    bool json = args.size() == 1 && args[0] == "--json";
    if (!args.empty() && !json) return FailUsage("status takes no arguments but --json");
    std::string folder, problem;
    HRESULT hr = RuntimeFolder(&folder, &problem);
    if (FAILED(hr)) return Fail(problem.empty() ? "the runtime folder" : problem, hr);
    ComApartment com;
    if (FAILED(com.Result())) return Fail("CoInitialize", com.Result());

    // One row per process that exports objects, with the classes it publishes.
    std::vector<Row> rows;
    for (const std::string& endpoint : remote::ListEndpoints()) {
        remote::EndpointDescription description;
        hr = remote::DescribeEndpoint(endpoint, &description);
        Row row;
        row.state = StateOf(hr);
        if (row.state == "not answering") {
            // Still shown, from what its endpoint's name says; the others get their turn.
            uint64_t startTime = 0;
            if (!EndpointNamed(endpoint, &row.pid, &startTime)) continue;
            row.program = ProgramName(row.pid);
            row.started = StartText(startTime);
            rows.push_back(row);
            continue;
        }
        if (FAILED(hr)) continue;  // gone meanwhile
        row.pid = description.pid;
        row.program = ProgramName(description.pid);
        row.started = StartText(description.startTime);
        row.connections = description.connections ? description.connections - 1 : 0;
        row.classes = description.classes;
        rows.push_back(row);
    }
    // A published server that did not describe itself is still shown; its state is not known.
    for (const activation::Publication& published : activation::ListPublications()) {
        bool shown = false;
        for (const Row& row : rows) shown = shown || row.pid == (uint32_t)published.pid;
        if (shown) continue;
        Row row;
        row.pid = (uint32_t)published.pid;
        row.program = ProgramName(row.pid);
        row.started = StartText(published.startTime);
        row.state = "?";
        row.classes.push_back(published.clsid);
        rows.push_back(row);
    }
    if (json)
        PrintJson(folder, rows);
    else
        PrintTable(folder, rows);
    return 0;
}
