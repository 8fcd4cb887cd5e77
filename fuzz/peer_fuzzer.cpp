/*
 * Connects the peer inputs to libFuzzer, with setup done before the first input.
 */
#include "fuzz/PeerInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    peer_input::SetUpPeerInputs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    peer_input::RunPeerInput(data, size);
    return 0;
}
