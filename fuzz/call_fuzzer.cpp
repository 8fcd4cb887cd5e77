/*
 * Connects the call inputs to libFuzzer, with setup done before the first input.
 */
#include "fuzz/CallInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    call_input::SetUpCallInputs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    call_input::RunCallInput(data, size);
    return 0;
}
