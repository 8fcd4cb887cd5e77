// The process entry of the Linux executable: what the Windows start-up code does before it
// calls WinMain, and the exit status made from WinMain's result.
#include <cstring>
#include <thread>

#include "platform/system.h"

int main(int argc, char** argv)
{
    tarn::SetCommandLine(argc, argv);
    // Started by the runtime for a client, whose first reply needs the layout of an interface
    // from the registry: the store opens meanwhile, beside the start, which does not read it.
    std::thread ahead;
    if (argc == 2 && std::strcmp(argv[1], "-Embedding") == 0) {
        try {
            ahead = std::thread(tarn::registry::OpenAhead);
        } catch (const std::system_error&) {
            // Without a thread the first reply opens the store itself.
        }
    }
    int result = WinMain(tarn::ExecutableInstance(), nullptr, tarn::ArgumentText(GetCommandLineA()), SW_SHOWDEFAULT);
    if (ahead.joinable()) ahead.join();
    return tarn::ExitStatusFromResult(result);
}
