#include "com/activation/activation.h"

#include "base/guid_text.h"
#include "com/activation/class_lock.h"
#include "com/activation/deadlines.h"
#include "com/activation/publication.h"
#include "com/activation/server_start.h"
#include "com/activation/start_report.h"
#include "com/remote/endpoint.h"
#include "com/remote/activator.h"
#include "com/runtime_folder.h"

namespace tarn::com::activation {
namespace {

// A server between its loop's end and its exit: a fresh one is needed.
// One that does not answer in time is taken for one that is going: it may be stopped, or stuck.
bool ServerGoing(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) || hr == RPC_E_DISCONNECTED ||
           hr == CO_E_SERVER_STOPPING || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
           hr == RPC_E_TIMEOUT;
}

HRESULT NotAnswering(const Publication& silent)
{
    const Deadlines deadlines = CurrentDeadlines();
    SetErrorText("the server " + std::to_string(silent.pid) + " of the class " + GuidText(silent.clsid) +
                 " did not answer (within " + std::to_string(deadlines.connectMs) + " ms to connect, " +
                 std::to_string(deadlines.helloMs) + " ms to say hello, " + std::to_string(deadlines.classObjectMs) +
                 " ms to hand out the class object)");
    return CO_E_SERVER_EXEC_FAILURE;
}

// What a server is asked for: its class object, or an instance that the class object makes.
using Ask = HRESULT (*)(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object);

// S_FALSE: nothing usable is published.
HRESULT AskPublished(Ask ask, const std::string& folder, REFCLSID clsid, REFIID iid, void** object,
                     const Publication* passOver, Publication* asked)
{
    if (!FindLivePublication(folder, clsid, passOver, asked)) return S_FALSE;
    return ask(asked->endpoint, clsid, iid, object);
}

HRESULT StartAndAsk(Ask ask, const std::string& folder, REFCLSID clsid, REFIID iid, void** object,
                    const Publication* passOver, Publication* asked)
{
    HRESULT hr = StartLocalServer(folder, clsid, passOver, asked);
    if (FAILED(hr)) return hr;
    return ask(asked->endpoint, clsid, iid, object);
}

HRESULT FromLocalServer(Ask ask, REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    std::string folder;
    HRESULT hr = RuntimeFolder(&folder);
    if (FAILED(hr)) return hr;
    // The first try does not look whether the record's process still runs: connecting tells
    // that (a server that is gone refuses), and the listener's identity is checked once connected.
    Publication asked;
    hr = ReadPublication(folder, clsid, &asked) ? ask(asked.endpoint, clsid, iid, object) : S_FALSE;
    if (hr != S_FALSE && !ServerGoing(hr)) return hr;

    // Under the class lock only one activation starts a server; the others find its record.
    Publication going;
    bool haveGoing = hr != S_FALSE;
    if (haveGoing) going = asked;
    ClassLock lock;
    const Deadlines deadlines = CurrentDeadlines();
    // Another activation holds the lock for at most two starts and two askings.
    const DWORD lockLimit =
        2 * (deadlines.serverStartMs + deadlines.connectMs + deadlines.helloMs + deadlines.classObjectMs) + 1000;
    std::string problem;
    if (FAILED(hr = lock.Take(folder, clsid, lockLimit, &problem))) {
        SetErrorText(problem);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Publication* passOver = haveGoing ? &going : nullptr;
        hr = AskPublished(ask, folder, clsid, iid, object, passOver, &asked);
        if (hr == S_FALSE) hr = StartAndAsk(ask, folder, clsid, iid, object, passOver, &asked);
        if (!ServerGoing(hr)) return hr;
        going = asked;
        haveGoing = true;
    }
    return hr == RPC_E_TIMEOUT ? NotAnswering(asked) : hr;
}

}  // namespace

HRESULT GetClassObjectFromLocalServer(REFCLSID clsid, REFIID iid, void** object)
{
    return FromLocalServer(&remote::GetRemoteClassObject, clsid, iid, object);
}

HRESULT CreateInstanceFromLocalServer(REFCLSID clsid, REFIID iid, void** object)
{
    return FromLocalServer(&remote::CreateRemoteInstance, clsid, iid, object);
}

}  // namespace tarn::com::activation
