// The executable's entry point and the run it makes for one command line.
#pragma once

#include "platform/system.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int showCommand);

// WinMain's work with the command line given: registers, unregisters or serves, and returns
// the exit code (the registration HRESULT, or 0 after serving).
int RunServer(HINSTANCE instance, LPCSTR commandLine);
