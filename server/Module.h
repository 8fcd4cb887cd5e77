// The module: lock count, class table, termination callbacks and the module lock. One exists
// per process; the rest of the system reaches it through g_pModule.
#pragma once

#include <atomic>

#include "platform/system.h"
#include "server/ClassTableEntry.h"

struct IRegistrarBase;

typedef void (*TermCallback)(void* data);

struct TermCallbackEntry {
    TermCallback callback;
    void* data;
    TermCallbackEntry* next;  // the next older node
};

class CModule {
public:
    CModule();
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;
    virtual ~CModule();

    virtual LONG LockModule();
    virtual LONG UnlockModule();
    virtual HRESULT PutModuleReplacements(IRegistrarBase* registrar);

    HRESULT InitModule(ClassTableEntry* classTable, HINSTANCE instance, const GUID* libid);
    HRESULT PublishClassObjects(DWORD context, DWORD flags);
    HRESULT WithdrawClassObjects();
    void TermModule();

    // The module lock exists only between construction and TermModule.
    bool HasModuleLock() const { return m_initMarker != 0; }

    DWORD m_initMarker = 0;
    std::atomic<LONG> m_lockCount{0};
    TermCallbackEntry* m_termCallbacks = nullptr;
    CRITICAL_SECTION m_moduleLock;
    ClassTableEntry* m_classTable = nullptr;
    GUID m_libid = {};

private:
    void RunTermCallbacks();
};

// The process's module; set by the module's construction.
extern CModule* g_pModule;

// Registers a callback that TermModule runs, newest first.
HRESULT AddTermCallback(TermCallback callback, void* data);
