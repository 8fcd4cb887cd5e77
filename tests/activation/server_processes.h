// Processes a test starts and looks at: the test program itself in a role of its own (another
// client), and the servers that run for the test's runtime folder.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace activation_test {

// The NUL-separated entries of /proc/<pid>/<file>.
inline std::vector<std::string> ProcEntries(pid_t pid, const char* file)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::vector<std::string> entries;
    std::string entry;
    while (std::getline(in, entry, '\0')) entries.push_back(entry);
    return entries;
}

inline std::string Link(const std::string& path)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// Field `index` (1-based, as proc(5) counts) of /proc/<pid>/stat.
inline long StatField(pid_t pid, int index)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= index; ++i) fields >> field;
    return field.empty() ? -1 : std::stol(field);
}

// The running copies of `program` whose runtime folder is `folder`, zombies aside.
inline std::vector<pid_t> ServersFor(const std::string& program, const std::string& folder)
{
    std::vector<pid_t> found;
    const std::string wanted = std::filesystem::canonical(program).string();
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (Link("/proc/" + name + "/exe") != wanted) continue;
        for (const std::string& variable : ProcEntries(pid, "environ")) {
            if (variable == "TARN_RUNTIME_DIR=" + folder) found.push_back(pid);
        }
    }
    return found;
}

inline bool WaitForFile(const std::string& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Writes by rename, so a reader sees all of it or nothing.
inline void WriteWhole(const std::string& path, const std::string& text)
{
    std::ofstream(path + ".part") << text;
    std::filesystem::rename(path + ".part", path);
}

// This test program, run as another process in `role` (see ActivationChild): it reports to
// `result` and waits for `release` to exist before it lets go and ends.
class Child {
public:
    Child(const std::string& role, const std::string& result, const std::string& release)
    {
        std::vector<std::string> variables = {"TARN_TEST_ROLE=" + role, "TARN_TEST_RESULT=" + result,
                                              "TARN_TEST_RELEASE=" + release};
        for (char** variable = environ; *variable; ++variable) variables.push_back(*variable);
        std::vector<char*> environment;
        for (auto& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        std::string self = Link("/proc/self/exe");
        std::string filter = "--gtest_filter=ActivationChild.Role";
        char* arguments[] = {self.data(), filter.data(), nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execve(self.c_str(), arguments, environment.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            Wait(std::chrono::seconds(30));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status, or -1 when it does not end within `limit` (then it is killed).
    int Wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) break;
            if (done < 0) return -1;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                m_waited = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_waited = false;
};

}  // namespace activation_test
