/*
 * Runs the probe executable as a child process and compares its output and exit status with the
 * arguments it was given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/child_process.h"

namespace {

struct ProbeRun {
    std::string output;
    // No case expects -1, so an unset status cannot pass.
    int status = -1;
};

ProbeRun RunProbe(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), TARN_ENTRY_PROBE);
    ChildProcess probe(arguments);
    ProbeRun run;
    run.status = probe.Finish();
    run.output = probe.Output();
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
        // The probe's path is expected without quotes, so it must contain no blank. The last line
        // holds the show value and two checks of the instance handles.
        std::string expected = std::string(TARN_ENTRY_PROBE) + " " + c.argumentText + "\n" + c.argumentText +
                               "\n10 1 1\n";
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.status, c.status) << c.argumentText;
    }
}

}  // namespace
