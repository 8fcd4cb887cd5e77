// Another process of the tests, run from tests/remote/peer with a line protocol on its standard
// streams, in a runtime folder and store that the test names; killed at the end of the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/patience.h"

class Peer {
public:
    Peer(const std::string& runtimeFolder, const std::string& store, std::vector<std::string> arguments)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("TARN_RUNTIME_DIR", runtimeFolder.c_str(), 1);
            setenv("TARN_REGISTRY", store.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(TARN_REMOTE_PEER)};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Peer()
    {
        Kill();
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The next line it prints, or "" when none comes within the patience.
    std::string Line()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        for (;;) {
            size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watched{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&watched, 1, (int)left.count()) <= 0) return "";
            char chunk[256];
            ssize_t got = read(m_out, chunk, sizeof chunk);
            if (got <= 0) return "";
            m_buffer.append(chunk, (size_t)got);
        }
    }
    // The rest of the next line when it starts with `word `, else "".
    std::string Expect(const std::string& word)
    {
        std::string line = Line();
        if (line.rfind(word + " ", 0) != 0) return "";
        return line.substr(word.size() + 1);
    }
    void Tell(const std::string& line) { (void)!write(m_in, (line + "\n").data(), line.size() + 1); }
    // LockServer and outside widget references in the peer; -1 when it does not answer.
    long Locks()
    {
        Tell("locks");
        std::string count = Expect("locks");
        return count.empty() ? -1 : std::stol(count);
    }
    void Kill()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};
