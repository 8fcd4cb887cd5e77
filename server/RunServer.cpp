#include "server/RunServer.h"

#include "server/CommandLine.h"
#include "server/ExeModule.h"

namespace {

int ServeUntilQuit(CExeModule& module)
{
    // Failures here leave a server that nobody can reach or that never ends by itself;
    // neither stops the loop from running.
    module.BeginIdleMonitoring();
    module.PublishClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) != 0) DispatchMessageA(&message);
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
    case ServerMode::Serve: exitCode = ServeUntilQuit(module); break;
    }

    module.TermModule();
    CoUninitialize();
    return exitCode;
}
