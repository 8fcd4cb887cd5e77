// The executable's entry point.
#pragma once

#include "platform/system.h"
#include "server/RunServer.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int showCommand);

// The Launch server as this executable runs it.
const ServerIdentity& TarnLauncherServer();
