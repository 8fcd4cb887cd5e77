/*
 * Runs a child with its two output streams redirected into pipes and gathers both through one poll
 * loop, Pump, so that neither stream is left unread while the other is awaited. WaitForLine and
 * Finish call Pump against a deadline; the text piles up in the two strings, and m_lineStart
 * remembers which lines were already looked at. A positive m_pid means a child not yet reaped,
 * which the destructor must still kill.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as a wait without end.
int MillisecondsLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // The length takes in the '=', so an own "TARN=2" replaces an inherited "TARN=1" while
        // "TARNX=2" does not.
        size_t length = equals ? static_cast<size_t>(equals - *entry) + 1 : std::strlen(*entry);
        bool replaced = false;
        for (const std::string& own : environment) replaced |= own.compare(0, length, *entry, length) == 0;
        if (!replaced) variables.emplace_back(*entry);
    }
    // These point into argv and variables, which must stay unchanged until the spawn.
    std::vector<char*> args, envp;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);

    int out[2], err[2];
    // The child keeps only the copies made by dup2, which lose the close-on-exec flag.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, reading would never reach the end of the stream.
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
}

bool ChildProcess::Pump(int milliseconds)
{
    // poll skips a negative descriptor, so a stream that has ended can stay in the array.
    pollfd streams[] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) return false;
    // A timeout counts as still open; the callers check their own deadline.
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

std::string ChildProcess::WaitForLine(const std::string& prefix, int seconds)
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        for (size_t newline; (newline = m_output.find('\n', m_lineStart)) != std::string::npos;) {
            std::string line = m_output.substr(m_lineStart, newline - m_lineStart);
            m_lineStart = newline + 1;
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
        int left = MillisecondsLeft(end);
        // Lines already buffered were searched first; a last line without a newline is not
        // returned.
        if (left == 0 || m_out < 0 || !Pump(left)) return "";
    }
}

void ChildProcess::Signal(int signal)
{
    if (m_pid > 0) kill(m_pid, signal);
}

int ChildProcess::Finish(int seconds)
{
    if (m_pid <= 0) return -1;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    // Draining comes before reaping, since a child blocked on a full pipe could not exit.
    while (MillisecondsLeft(end) > 0 && Pump(MillisecondsLeft(end))) {}
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(m_pid, &status, WNOHANG)) == 0 && MillisecondsLeft(end) > 0) usleep(10000);
    if (reaped != m_pid) return -1;  // the destructor kills it
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
