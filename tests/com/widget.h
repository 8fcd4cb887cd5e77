// A small dual-interface object and its class object, served from a single-threaded
// apartment thread of their own, for the tests of calls between apartments.
#pragma once

#include <atomic>

#include "platform/posix/com/remote/marshal.h"
#include "platform/system.h"
#include "tests/support/patience.h"

extern const IID IID_ITestWidget;
extern const CLSID CLSID_TestWidget;
// An interface the widget has but no proxy exists for.
extern const IID IID_ITestUnmarshalled;

// Slots 7 to 9 after IDispatch; shaped like the server's own dual interface.
struct ITestWidget : IDispatch {
    virtual HRESULT get_Item(IUnknown** value) = 0;
    virtual HRESULT put_Item(IUnknown* value) = 0;
    virtual HRESULT get_CallThread(DWORD* id) = 0;
};

// Registers the widget's proxy and stub (as the owner of a custom interface would).
void RegisterWidgetMarshaler();
// The class object that hands out one shared widget, for a thread that serves it itself;
// `locks` counts LockServer and the widget's outside references.
IClassFactory* MakeWidgetFactory(std::atomic<LONG>* locks);

// Runs a single-threaded apartment on its own thread that publishes the widget's class
// object and pumps messages until WM_QUIT.
class WidgetServer {
public:
    explicit WidgetServer(DWORD flags = REGCLS_MULTIPLEUSE, bool holdLoop = false);
    ~WidgetServer();

    void ReleaseLoop() { SetEvent(m_go); }
    void Stop();
    DWORD ThreadId() const { return m_threadId; }
    HRESULT RegisterResult() const { return m_registered; }
    LONG Locks() const { return m_locks->load(); }

private:
    static DWORD WINAPI Run(LPVOID self);
    DWORD m_flags;
    HANDLE m_ready;
    HANDLE m_go;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HRESULT m_registered = E_FAIL;
    std::atomic<LONG>* m_locks;
};
