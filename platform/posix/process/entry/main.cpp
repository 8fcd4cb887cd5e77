// The process entry of the Linux executable: what the Windows start-up code does before it
// calls WinMain, and the exit status made from WinMain's result.
#include "platform/system.h"

int main(int argc, char** argv)
{
    tarn::SetCommandLine(argc, argv);
    int result = WinMain(tarn::ExecutableInstance(), nullptr, tarn::ArgumentText(GetCommandLineA()), SW_SHOWDEFAULT);
    return tarn::ExitStatusFromResult(result);
}
