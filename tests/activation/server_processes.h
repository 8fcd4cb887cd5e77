// Processes a test starts and looks at: the test program itself in a role of its own (another
// client), and the servers that run for the test's runtime folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/patience.h"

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
    return Eventually([&] { return std::filesystem::exists(path); }, limit, std::chrono::milliseconds(10));
}

// Writes by rename, so a reader sees all of it or nothing.
inline void WriteWhole(const std::string& path, const std::string& text)
{
    std::ofstream(path + ".part") << text;
    std::filesystem::rename(path + ".part", path);
}

// This test program, run as another process in `role` (see ActivationChild): it reports to
// `result` and waits for `release` to exist before it lets go and ends.
class Child : public ChildProcess {
public:
    Child(const std::string& role, const std::string& result, const std::string& release)
        : ChildProcess({ThisProgram(), "--gtest_filter=ActivationChild.Role"},
                       ChildOptions().Environment({"TARN_TEST_ROLE=" + role, "TARN_TEST_RESULT=" + result,
                                                               "TARN_TEST_RELEASE=" + release}))
    {
    }
};

}  // namespace activation_test
