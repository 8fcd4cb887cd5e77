#include <gtest/gtest.h>

#include "fuzz/CallInput.h"
#include "tests/support/fuzz_replay.h"

// Every seed of the call fuzzer and every request it once broke the server with, replayed
// through the same steps on this thread's apartment.
TEST(CallInputs, ReplayWithoutFaults)
{
    call_input::SetUpCallInputs();
    int replayed = ReplayFuzzInputs({"fuzz/call_corpus", "fuzz/call_regressions"}, call_input::RunCallInput);
    EXPECT_GE(replayed, 37);
    CoUninitialize();
}
