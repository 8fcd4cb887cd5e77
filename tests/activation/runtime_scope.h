// A runtime folder and a registry store of the test's own, for the test and the processes it
// starts; at its end, the servers that the folder's records name are ended (after checking that
// pid and start time still name the process that published).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/runtime_folder.h"
#include "platform/system.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

class RuntimeScope {
public:
    RuntimeScope()
    {
        Remember("TARN_RUNTIME_DIR", &m_oldFolder, &m_hadFolder);
        Remember("TARN_REGISTRY", &m_oldStore, &m_hadStore);
        m_folder = m_dir.path() + "/run";
        m_store = m_dir.path() + "/registry.db";
        setenv("TARN_RUNTIME_DIR", m_folder.c_str(), 1);
        setenv("TARN_REGISTRY", m_store.c_str(), 1);
        tarn::registry::UseStore(m_store.c_str());
        std::string made;
        tarn::com::RuntimeFolder(&made);
    }
    ~RuntimeScope()
    {
        EndServers();
        tarn::registry::UseStore(":memory:");
        Restore("TARN_RUNTIME_DIR", m_oldFolder, m_hadFolder);
        Restore("TARN_REGISTRY", m_oldStore, m_hadStore);
    }
    RuntimeScope(const RuntimeScope&) = delete;
    RuntimeScope& operator=(const RuntimeScope&) = delete;

    const std::string& Dir() const { return m_dir.path(); }
    const std::string& Folder() const { return m_folder; }
    const std::string& Store() const { return m_store; }

    // Ends the other processes that the folder's records name.
    void EndServers() const
    {
        for (const auto& record : tarn::com::activation::ListPublications()) {
            if (record.pid != getpid()) End(record.pid, record.startTime);
        }
    }

    // Ends `pid` if it is still the process that started at `startTime`; waits until it is gone.
    static bool End(pid_t pid, uint64_t startTime)
    {
        using tarn::com::ProcessStartTime;
        if (startTime == 0 || ProcessStartTime(pid) != startTime) return true;
        kill(pid, SIGKILL);
        return WaitGone(pid, startTime, std::chrono::seconds(30));
    }
    static bool WaitGone(pid_t pid, uint64_t startTime, std::chrono::milliseconds limit)
    {
        return Eventually([&] { return tarn::com::ProcessStartTime(pid) != startTime; }, limit,
                          std::chrono::milliseconds(20));
    }

private:
    static void Remember(const char* name, std::string* value, bool* had)
    {
        const char* old = getenv(name);
        *had = old != nullptr;
        if (old) *value = old;
    }
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had) setenv(name, value.c_str(), 1);
        else unsetenv(name);
    }

    tarn::fixture::TempDir m_dir;
    std::string m_folder, m_store, m_oldFolder, m_oldStore;
    bool m_hadFolder = false, m_hadStore = false;
};
