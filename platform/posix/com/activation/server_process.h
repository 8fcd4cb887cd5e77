// A local server started for an activation: detached from its client (own session, standard
// streams on /dev/null, reparented so that the client leaves no zombie), and watched through a
// pidfd so that its exit is seen at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/types.h"

namespace tarn::com::activation {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Runs arguments[0] (searched on PATH when it names no folder) with `arguments` and
    // `environment`, without a shell. Returns once the program runs: a program that cannot be
    // run is reported here (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it does not exist).
    HRESULT Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

    pid_t Pid() const { return pid_; }
    // Readable once the process has ended; -1 where the kernel offers no pidfd.
    int ExitDescriptor() const { return pidfd_.Get(); }
    bool HasExited() const;
    // Where the server says why it could not publish (see start_report.h).
    int StartReportDescriptor() const { return startReport_.Get(); }

private:
    pid_t pid_ = 0;
    uint64_t startTime_ = 0;
    FileDescriptor pidfd_;
    FileDescriptor startReport_;
};

// This process's environment for a server it starts: TARN_RUNTIME_DIR names `runtimeFolder`, and
// a relative TARN_REGISTRY becomes absolute, so that client and server meet in one folder and
// one store.
std::vector<std::string> ServerEnvironment(const std::string& runtimeFolder);

}  // namespace tarn::com::activation
