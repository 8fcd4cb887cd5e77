// What a benchmark watches of the server from outside: its record, memory and descriptors.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/Guarded.h"
#include "launch/Identifiers.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/runtime_folder.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace bench {

using tarn::com::activation::Publication;

inline long RssKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

inline size_t FdCount(pid_t pid)
{
    std::error_code error;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

inline bool Server(Publication* record)
{
    std::string folder;
    if (FAILED(tarn::com::RuntimeFolder(&folder))) return false;
    return tarn::com::activation::ReadPublication(folder, CLSID_Launch, record) &&
           tarn::com::activation::IsLive(*record);
}

// Ends `record`'s process if it is still the one that published; waits until it is gone.
inline void EndServer(const Publication& record)
{
    using tarn::com::ProcessStartTime;
    if (ProcessStartTime(record.pid) != record.startTime) return;
    kill(record.pid, SIGKILL);
    Eventually([&] { return ProcessStartTime(record.pid) != record.startTime; }, std::chrono::seconds(30));
}

// A runtime folder and store of the run's own, for it and the processes it starts; the server
// published there is ended with the run.
class OwnRuntime {
public:
    OwnRuntime()
    {
        if (m_folder.path().empty()) Fail("mkdtemp");
        setenv("TARN_RUNTIME_DIR", (Dir() + "/run").c_str(), 1);
        setenv("TARN_REGISTRY", (Dir() + "/registry.db").c_str(), 1);
    }
    ~OwnRuntime()
    {
        Publication left;
        if (Server(&left)) EndServer(left);
    }
    OwnRuntime(const OwnRuntime&) = delete;
    OwnRuntime& operator=(const OwnRuntime&) = delete;

    const std::string& Dir() const { return m_folder.path(); }

private:
    tarn::fixture::TempDir m_folder;
};

}  // namespace bench
