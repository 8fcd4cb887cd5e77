// The COM runtime: apartments, class objects, activation and calls between threads.
// An object that lives in a single-threaded apartment is reached from other threads
// through proxies whose calls run on its thread, inside that thread's DispatchMessageA.
#pragma once

#include "base/types.h"
#include "oleauto/oleauto.h"

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

enum COINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum REGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

#define RPC_E_DISCONNECTED ((HRESULT)0x80010108)
#define RPC_E_SERVERFAULT ((HRESULT)0x80010105)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#define RPC_E_WRONG_THREAD ((HRESULT)0x8001010E)
#define RPC_E_CANTCALLOUT_ININPUTSYNCCALL ((HRESULT)0x8001010D)
#define CO_E_OBJNOTREG ((HRESULT)0x800401FC)
#define CO_E_OBJISREG ((HRESULT)0x800401FB)
#define CO_E_OBJNOTCONNECTED ((HRESULT)0x800401FD)
#define CO_E_SERVER_EXEC_FAILURE ((HRESULT)0x80080005)
#define CO_E_SERVER_STOPPING ((HRESULT)0x80080008)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define REGDB_E_READREGDB ((HRESULT)0x80040150)
#define RPC_E_CALL_CANCELED ((HRESULT)0x80010002)
#define RPC_E_CALL_COMPLETE ((HRESULT)0x80010117)
#define RPC_E_TIMEOUT ((HRESULT)0x8001011F)
#define CO_E_CANCEL_DISABLED ((HRESULT)0x80010140)

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

// Class objects of the process, found by CoGetClassObject and CoCreateInstance of any thread.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                              LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object);

// Call cancellation: a thread that has enabled it (the calls nest, so they count) can have
// the call it waits in cut short by another thread: CoCancelCall(its id, seconds) ends the
// wait at once (0) or after that many seconds, and the call returns RPC_E_CALL_CANCELED.
// CO_E_CANCEL_DISABLED when the thread has not enabled it; RPC_E_CALL_COMPLETE when it waits
// in no call. The callee may go on running the call; its late reply is discarded.
HRESULT CoEnableCallCancellation(LPVOID reserved);
HRESULT CoDisableCallCancellation(LPVOID reserved);
HRESULT CoCancelCall(DWORD threadId, ULONG timeoutSeconds);

// ProgIDs over the registry store: HKCR\<ProgID>\CLSID and HKCR\CLSID\{clsid}\ProgID.
// The ProgID that ProgIDFromCLSID returns is task memory.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
