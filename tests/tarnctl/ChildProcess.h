// A tool run as a process of its own, with its standard output and error read through pipes.
// Every wait is bounded; a process still running when its owner goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    // Starts `argv` with `environment` ("NAME=value" entries added to, or replacing, ours).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Reads standard output until a line starting with `prefix` has come; that line, or "" when
    // the output ends or `seconds` pass first.
    std::string WaitForLine(const std::string& prefix, int seconds);
    void Signal(int signal);
    // Reads both streams to their end and reaps the process; the exit status, or -1 when it did
    // not end within `seconds` (it is killed then) or ended by a signal.
    int Finish(int seconds);

    const std::string& Output() const { return m_output; }
    const std::string& Errors() const { return m_errors; }

private:
    // Reads what is ready within `milliseconds`; false once both streams have ended.
    bool Pump(int milliseconds);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_output, m_errors;
    size_t m_lineStart = 0;
};
