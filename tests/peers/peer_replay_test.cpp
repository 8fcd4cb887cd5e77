#include <gtest/gtest.h>

#include "fuzz/PeerInput.h"
#include "tests/support/fuzz_replay.h"

// Every seed of the peer fuzzer and every input it once broke the server with, replayed against
// the Launch class object served on a thread of this process. A broken rule aborts with its
// message, as in the fuzzer.
TEST(PeerInputs, ReplayWithoutBreakingTheServer)
{
    peer_input::SetUpPeerInputs();
    int replayed = ReplayFuzzInputs({"fuzz/peer_corpus", "fuzz/peer_regressions"}, peer_input::RunPeerInput);
    EXPECT_GE(replayed, 14);
    peer_input::TearDownPeerInputs();
}
