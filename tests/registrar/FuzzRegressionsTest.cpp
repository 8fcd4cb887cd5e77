#include <gtest/gtest.h>

#include "fuzz/ScriptInput.h"
#include "tests/support/fuzz_replay.h"

// Every seed and every input the fuzzer once crashed on, replayed through the same steps.
TEST(FuzzInputs, ReplayWithoutFaults)
{
    int replayed = ReplayFuzzInputs({"fuzz/corpus", "fuzz/regressions"}, RunScriptInput);
    EXPECT_GT(replayed, 10);
}
