// A process that a benchmark starts: this program in a role, or any program, with its output
// on a pipe and, when asked, its input too. Ended (killed) if it is still running at the end.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Thrown, so that the processes and folders of the run are ended on the way out.
[[noreturn]] inline void Fail(const std::string& what) { throw std::runtime_error(what); }

// main's body; a failure is printed and gives exit status 1.
template <class Body>
int Guarded(Body body)
{
    try {
        return body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, failure.what());
        return 1;
    }
}

inline std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A process of ours (this program in a role, or any program) with its output on a pipe.
class Process {
public:
    explicit Process(std::vector<std::string> arguments, bool pipeInput = false)
    {
        int out[2], in[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || (pipeInput && pipe2(in, O_CLOEXEC) != 0)) Fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (pipeInput) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Fail("spawn " + arguments[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = out[0];
        if (pipeInput) {
            close(in[0]);
            m_in = in[1];
        }
    }
    ~Process()
    {
        CloseInput();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line, within `seconds`; "" when none comes.
    std::string Line(int seconds = 60)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd watched{m_out, POLLIN, 0};
            if (left <= 0 || poll(&watched, 1, (int)left) <= 0) return "";
            char chunk[256];
            ssize_t got = read(m_out, chunk, sizeof chunk);
            if (got <= 0) return "";
            m_buffer.append(chunk, (size_t)got);
        }
    }
    void Tell(const std::string& line) { (void)!write(m_in, (line + "\n").data(), line.size() + 1); }
    void CloseInput()
    {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    pid_t Pid() const { return m_pid; }
    void Signal(int signal)
    {
        if (m_pid > 0) kill(m_pid, signal);
    }
    // True once it has ended (it is reaped then).
    bool Exited()
    {
        int status = 0;
        if (m_pid <= 0) return true;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_pid = 0;
        return true;
    }
    // Its exit status, waiting at most `seconds`; -1 when it had to be killed.
    int Wait(int seconds = 60)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                m_pid = 0;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = 0;
    int m_out = -1;
    int m_in = -1;
    std::string m_buffer;
};

}  // namespace bench
