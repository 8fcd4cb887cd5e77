/*
 * Passes each libFuzzer input unchanged to the script run, without setup.
 */
#include "fuzz/ScriptInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RunScriptInput(data, size);
    return 0;
}
