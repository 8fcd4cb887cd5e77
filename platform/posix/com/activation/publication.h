// Publication records: the small file in the runtime folder that tells other processes of the
// user where a class object is served. A record is written by rename, so it is whole or absent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"

namespace tarn::com::activation {

struct Publication {
    CLSID clsid{};
    std::string endpoint;
    pid_t pid = 0;
    uint64_t startTime = 0;
};

std::string RecordPath(const std::string& folder, REFCLSID clsid);
// Puts `record` in place of whatever record the class had; *problem says why it could not.
HRESULT WritePublication(const std::string& folder, const Publication& record, std::string* problem = nullptr);
// False when the class has no record, or none that reads whole.
bool ReadPublication(const std::string& folder, REFCLSID clsid, Publication* record);
// Removes the class's record if it is still `record` (same pid and start time): a newer
// record of another process stays.
void RemovePublication(const std::string& folder, const Publication& record);
// The process the record names still runs, and is the same process.
bool IsLive(const Publication& record);
bool SameProcess(const Publication& a, const Publication& b);
// The class's live record, unless it is the one of `passOver` (a server that is going away).
bool FindLivePublication(const std::string& folder, REFCLSID clsid, const Publication* passOver, Publication* record);

// The live records of the user's runtime folder, for a status tool; records of processes that
// are gone are removed on the way.
std::vector<Publication> ListPublications();

}  // namespace tarn::com::activation
