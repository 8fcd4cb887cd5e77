#include "process/process.h"

namespace {
// Its address is the executable's instance handle; nothing reads what it holds.
HINSTANCE__ g_executable{};
}  // namespace

namespace tarn {

HINSTANCE ExecutableInstance() { return &g_executable; }

int ExitStatusFromResult(HRESULT result)
{
    int low = static_cast<int>(static_cast<uint32_t>(result) & 0xFF);
    return (low == 0 && result != S_OK) ? 1 : low;
}

}  // namespace tarn
