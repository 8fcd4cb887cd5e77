#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/system.h"

extern char** environ;

namespace {

struct ProbeRun {
    std::string output;
    int status = -1;
};

ProbeRun RunProbe(std::vector<std::string> arguments)
{
    ProbeRun run;
    arguments.insert(arguments.begin(), TARN_ENTRY_PROBE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

TEST(Entry, MainHandsTheCommandLineToWinMainAndExitsWithItsResult)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string argumentText;
        int status;
    } cases[] = {
        {{"-Embedding", "0"}, "-Embedding 0", 0},
        {{"a b", "80070005"}, "\"a b\" 80070005", 5},
        {{"/RegServer", "80070100"}, "/RegServer 80070100", 1},
    };
    for (const Case& c : cases) {
        ProbeRun run = RunProbe(c.arguments);
        std::string expected = std::string(TARN_ENTRY_PROBE) + " " + c.argumentText + "\n" + c.argumentText +
                               "\n10 1 1\n";
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.status, c.status) << c.argumentText;
    }
}

}  // namespace
