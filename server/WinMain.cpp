/*
 * Starts RunServer with one fixed identity and the full command line, program name included, which
 * WinMain's own argument leaves out.
 */
#include "server/WinMain.h"

#include "launch/Identifiers.h"
#include "resources/resource.h"
#include "server/ClassTable.h"

const ServerIdentity& TarnLauncherServer()
{
    static const ServerIdentity identity{ClassTable, &LIBID_TARNLAUNCHERLib, IDR_APPID};
    return identity;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return RunServer(instance, GetCommandLineA(), TarnLauncherServer());
}
