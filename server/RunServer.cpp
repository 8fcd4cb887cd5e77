#include "server/RunServer.h"

#include "server/CommandLine.h"
#include "server/ExeModule.h"

namespace {

int ServeUntilQuit(CExeModule& module, bool forClient)
{
    // Failures here leave a server that nobody can reach or that never ends by itself;
    // neither stops the loop from running, unless the server was started for a client.
    module.BeginIdleMonitoring();
    const HRESULT published = module.PublishClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    // Started for a client: unreachable, it has nobody to wait for; reachable, it waits for
    // its client no longer than it would wait after a last client left.
    bool serve = true;
    if (forClient && FAILED(published)) serve = false;
    else if (forClient) module.StartIdleCountdown();
    MSG message;
    while (serve && GetMessageA(&message, nullptr, 0, 0) != 0) DispatchMessageA(&message);
    module.EndIdleMonitoring();
    module.WithdrawClassObjects();
    Sleep(module.TeardownPauseMs());
    return 0;
}

// The application-identifier script's result never reaches the exit code.
HRESULT Register(CExeModule& module, UINT appIdScript, bool doRegister)
{
    module.RunRegistryScript(appIdScript, doRegister);
    return doRegister ? module.RegisterModule() : module.UnregisterModule();
}

}  // namespace

int RunServer(HINSTANCE instance, LPCSTR commandLine, const ServerIdentity& identity)
{
    CExeModule& module = TheModule();
    CoInitialize(nullptr);
    module.InitModule(identity.classes, instance, identity.libid);
    module.m_dwMainThreadId = GetCurrentThreadId();

    int exitCode = 0;
    switch (ChooseMode(commandLine)) {
    case ServerMode::Register: exitCode = Register(module, identity.appIdScript, true); break;
    case ServerMode::Unregister: exitCode = Register(module, identity.appIdScript, false); break;
    case ServerMode::Serve: exitCode = ServeUntilQuit(module, StartedForClient(commandLine)); break;
    }

    module.TermModule();
    CoUninitialize();
    return exitCode;
}
