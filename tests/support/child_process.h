// A process that a test or a benchmark starts: any program, or this one in a role, with its output
// on a pipe and, when asked, its input and its errors too. Every wait is bounded; a process still
// running when its owner goes is killed and reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/patience.h"

extern char** environ;

// This program, to start again in another role.
inline std::string ThisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// How a child is started; each setter gives the one it is called on, so that they chain.
struct ChildOptions {
    // "NAME=value" entries, added to ours or replacing ours of that name.
    std::vector<std::string> environment;
    // Ours whose names start with this are not passed on; empty passes all.
    std::string withoutPrefix;
    // Its standard input on a pipe (Tell, CloseInput); else it shares ours.
    bool input = false;
    // Or its standard input read from this file, so that no pipe can fill before it reads.
    std::string inputFile;
    // Its standard error on a pipe (Errors); else it shares ours, where sanitizer reports show.
    bool errors = false;

    ChildOptions& Environment(std::vector<std::string> entries)
    {
        environment = std::move(entries);
        return *this;
    }
    ChildOptions& Without(std::string prefix)
    {
        withoutPrefix = std::move(prefix);
        return *this;
    }
    ChildOptions& PipeInput()
    {
        input = true;
        return *this;
    }
    ChildOptions& InputFrom(std::string path)
    {
        inputFile = std::move(path);
        return *this;
    }
    ChildOptions& PipeErrors()
    {
        errors = true;
        return *this;
    }
};

class ChildProcess {
public:
    using Millis = std::chrono::milliseconds;
    using Options = ChildOptions;

    explicit ChildProcess(std::vector<std::string> argv, Options options = {})
    {
        std::vector<std::string> variables = options.environment;
        for (char** entry = environ; *entry; ++entry) {
            if (!options.withoutPrefix.empty() && std::strncmp(*entry, options.withoutPrefix.c_str(), options.withoutPrefix.size()) == 0)
                continue;
            const char* equals = std::strchr(*entry, '=');
            size_t length = equals ? static_cast<size_t>(equals - *entry) + 1 : std::strlen(*entry);
            bool replaced = false;
            for (const std::string& own : options.environment) replaced |= own.compare(0, length, *entry, length) == 0;
            if (!replaced) variables.emplace_back(*entry);
        }
        std::vector<char*> args, envp;
        for (std::string& arg : argv) args.push_back(arg.data());
        for (std::string& variable : variables) envp.push_back(variable.data());
        args.push_back(nullptr);
        envp.push_back(nullptr);

        int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
        bool piped = pipe2(out, O_CLOEXEC) == 0;
        piped = piped && (!options.errors || pipe2(err, O_CLOEXEC) == 0);
        piped = piped && (!options.input || pipe2(in, O_CLOEXEC) == 0);
        if (piped) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            if (options.errors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
            if (options.input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            else if (!options.inputFile.empty())
                posix_spawn_file_actions_addopen(&actions, 0, options.inputFile.c_str(), O_RDONLY, 0);
            if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
            posix_spawn_file_actions_destroy(&actions);
        }
        for (int end : {out[1], err[1], in[0]})
            if (end >= 0) close(end);
        m_out = out[0];
        m_err = err[0];
        m_in = in[1];
    }
    ~ChildProcess()
    {
        Kill();
        for (int end : {m_out, m_err, m_in})
            if (end >= 0) close(end);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The next line of its output, or "" when the output ends or `limit` passes first.
    std::string Line(Millis limit = Millis(kPatience)) { return WaitForLine("", limit); }
    // The first line from here on that starts with `prefix`, or "".
    std::string WaitForLine(const std::string& prefix, Millis limit = Millis(kPatience))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t newline; (newline = m_output.find('\n', m_lineStart)) != std::string::npos;) {
                std::string line = m_output.substr(m_lineStart, newline - m_lineStart);
                m_lineStart = newline + 1;
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            }
            int left = Left(deadline);
            if (left == 0 || m_out < 0 || !Pump(left)) return "";
        }
    }
    void Tell(const std::string& line) { (void)!write(m_in, (line + "\n").data(), line.size() + 1); }
    void CloseInput()
    {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    void Signal(int signal)
    {
        if (m_pid > 0) kill(m_pid, signal);
    }
    void Kill()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // True once it has ended (it is reaped then; ExitCode tells how).
    bool Exited()
    {
        int status = 0;
        if (m_pid <= 0) return true;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_pid = -1;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    // Its exit status once Exited said so; -1 when it ended by a signal or is not known.
    int ExitCode() const { return m_exitCode; }
    // Its exit status, without reading its streams; -1 when it ended by a signal, or did not end
    // within `limit` (it is killed then).
    int Wait(Millis limit = Millis(kPatience))
    {
        if (m_pid <= 0) return -1;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = waitpid(m_pid, &status, WNOHANG)) == 0 && Left(deadline) > 0)
            std::this_thread::sleep_for(Millis(2));
        if (reaped != m_pid) {
            Kill();
            m_overran = true;
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads its streams to their end, then waits as Wait does, all within `limit`.
    int Finish(Millis limit = Millis(kPatience))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Left(deadline) > 0 && Pump(Left(deadline))) {}
        return Wait(Millis(Left(deadline)));
    }

    // Whether a wait ran out and ended it.
    bool Overran() const { return m_overran; }
    // All it has written so far, of what was read.
    const std::string& Output() const { return m_output; }
    const std::string& Errors() const { return m_errors; }

private:
    static int Left(std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    // Reads what is ready within `milliseconds`; false once its piped streams have all ended.
    bool Pump(int milliseconds)
    {
        if (m_out < 0 && m_err < 0) return false;
        pollfd streams[] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(streams, 2, milliseconds) <= 0) return true;
        std::string* targets[] = {&m_output, &m_errors};
        int* fds[] = {&m_out, &m_err};
        for (int i = 0; i < 2; ++i) {
            if (!streams[i].revents) continue;
            char buffer[4096];
            ssize_t got = read(*fds[i], buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return m_out >= 0 || m_err >= 0;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_in = -1;
    std::string m_output, m_errors;
    size_t m_lineStart = 0;
    bool m_overran = false;
    int m_exitCode = -1;
};
