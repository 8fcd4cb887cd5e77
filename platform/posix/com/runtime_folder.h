// Where this user's processes meet: the runtime folder that holds endpoints, publication
// records and class locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/types.h"

namespace tarn::com {

// The user's runtime folder: $TARN_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn, else /tmp/tarn-<uid>;
// created 0700; refused (with *problem set to a clear message) when it belongs to someone else
// or is open to group/others. The path is absolute.
HRESULT RuntimeFolder(std::string* path, std::string* problem = nullptr);
// Where the runtime folder is, neither made nor checked.
std::string RuntimeFolderPath();

// Process start time (from /proc/<pid>/stat, clock ticks since boot); 0 when the process is gone.
uint64_t ProcessStartTime(pid_t pid);
// The same, read anew each time: for a peer, which is seldom this process.
uint64_t ReadStartTime(pid_t pid);
// This process's pid, and its start time, read once.
uint64_t OwnStartTime(pid_t* pid);

}  // namespace tarn::com
