// An executable over the entry library: it shows what WinMain received and returns the
// result named by its last argument (hexadecimal).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show)
{
    std::printf("%s\n%s\n%d %d %d\n", GetCommandLineA(), arguments, show, instance == tarn::ExecutableInstance(),
                previous == nullptr);
    const char* last = std::strrchr(arguments, ' ');
    return static_cast<int>(std::strtoul(last ? last + 1 : arguments, nullptr, 16));
}
