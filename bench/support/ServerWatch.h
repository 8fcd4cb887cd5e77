// What a benchmark watches of the server from outside: its record, memory and descriptors.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "launch/Identifiers.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/runtime_folder.h"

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ProcessStartTime(record.pid) == record.startTime && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace bench
