#include "TarnregProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Far above any run of the tool; a hang is reported as a failure, not waited out.
constexpr auto kRunBound = std::chrono::seconds(60);

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void TarnregTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnreg.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    m_store = m_folder + "/registry.db";
}

void TarnregTest::TearDown() { std::filesystem::remove_all(m_folder); }

std::string TarnregTest::WriteFile(const std::string& name, const std::string& bytes)
{
    std::string path = m_folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TarnregResult TarnregTest::Tarnreg(std::vector<std::string> args, const std::string& input)
{
    args.insert(args.begin(), TARNREG_PATH);
    return RunProgram(args, input);
}

TarnregResult TarnregTest::RunProgram(std::vector<std::string> args, const std::string& input)
{
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        if (std::string(*variable).rfind("TARN_", 0) != 0) variables.push_back(*variable);
    variables.push_back("TARN_REGISTRY=" + m_store);
    variables.push_back("TARN_RUNTIME_DIR=" + m_folder);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string inPath = WriteFile("stdin", input), outPath = m_folder + "/stdout", errPath = m_folder + "/stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    TarnregResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + kRunBound;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "tarnreg did not end within the bound: " << args.back();
        } else if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&files);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

std::string TarnregTest::ExportAll()
{
    // A store that was never made holds nothing; export refuses to make one.
    if (m_store != ":memory:" && access(m_store.c_str(), F_OK) != 0) return "REGEDIT4\n\n";
    return Tarnreg({"export"}).out;
}
