// Stores an object of its own into the server's Launcher property, where every other client
// could fetch it, reads the property back, and empties it again.
#include <cstdio>

#include "Token.h"
#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/owners.h"

int main()
{
    if (FAILED(CoInitialize(nullptr))) return 1;  // this thread is a single-threaded apartment
    HRESULT hr;
    {
        CLSID clsid;
        tarn::ComRef<ILaunch> launch;
        tarn::ComRef<IUnknown> token(new Token), fetched;
        hr = CLSIDFromProgID(u"TarnLauncher.Launch", &clsid);
        if (SUCCEEDED(hr))  // starts the server if none is published
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ILaunch, launch.ReceiveVoid());
        if (SUCCEEDED(hr)) hr = launch->put_Launcher(token.Get());
        // Calls from other processes into the token would run on this thread, inside its
        // message loop (GetMessageA, DispatchMessageA) or while it waits for a call of its own.
        if (SUCCEEDED(hr)) hr = launch->get_Launcher(fetched.Receive());
        if (SUCCEEDED(hr)) hr = launch->put_Launcher(nullptr);
    }
    if (SUCCEEDED(hr))
        std::printf("stored the token into Launcher, read it back and emptied Launcher\n");
    else
        std::fprintf(stderr, "failed: 0x%08X\n", static_cast<unsigned>(hr));
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
