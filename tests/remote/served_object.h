// An object with ILaunch's table and a test interface of its own, served from a single-threaded
// apartment on a thread of its own that pumps messages, for the tests of type-library proxies.
#pragma once

#include <atomic>
#include <future>
#include <thread>

#include "launch/ILaunch.h"
#include "platform/system.h"
#include "tests/support/patience.h"

// ICounter of Marshal.idl, as C++ sees it.
struct ICounter : IUnknown {
    virtual HRESULT Add(LONG a, ULONG b, VARIANT_BOOL negate, BSTR text, LONG* sum, BSTR* echo) = 0;
    virtual HRESULT Flag(VARIANT_BOOL value, VARIANT_BOOL* same) = 0;
};
extern const IID IID_ICounter;
extern const IID IID_IScaled;
extern const IID IID_IWide;
extern const CLSID CLSID_Served;

class ServedObject final : public ILaunch, public ICounter {
public:
    ServedObject() : m_owner(GetCurrentThreadId()) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    // An empty Launcher fails as the server's own does.
    HRESULT get_Launcher(IUnknown** value) override;
    HRESULT put_Launcher(IUnknown* value) override;

    HRESULT Add(LONG a, ULONG b, VARIANT_BOOL negate, BSTR text, LONG* sum, BSTR* echo) override;
    HRESULT Flag(VARIANT_BOOL value, VARIANT_BOOL* same) override;

    ULONG References() const { return m_references; }
    DWORD LastCallThread() const { return m_lastCall; }
    // Calls that came on any thread but the one that made the object.
    LONG StrayCalls() const { return m_strays; }

private:
    void Called();

    const DWORD m_owner;
    std::atomic<DWORD> m_lastCall{0};
    std::atomic<LONG> m_strays{0};
    std::atomic<ULONG> m_references{1};
    IUnknown* m_launcher = nullptr;
};

// Publishes CLSID_Served for one ServedObject made on its own thread, and pumps until it goes.
class ServedApartment {
public:
    ServedApartment();
    ~ServedApartment();
    ServedApartment(const ServedApartment&) = delete;
    ServedApartment& operator=(const ServedApartment&) = delete;

    bool Ready() const { return m_registered == S_OK; }
    DWORD ThreadId() const { return m_threadId; }
    const ServedObject& Object() const { return *m_object; }

private:
    void Run(std::promise<void>* ready);
    std::thread m_thread;
    DWORD m_threadId = 0;
    HRESULT m_registered = E_FAIL;
    ServedObject* m_object = nullptr;
};
