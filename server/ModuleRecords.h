// The process-wide records that exist before WinMain runs and go after it returns, in reverse.
#pragma once

#include "platform/system.h"

// The executable's own image, and a lock of its own.
class CBaseModuleRecord {
public:
    CBaseModuleRecord();
    CBaseModuleRecord(const CBaseModuleRecord&) = delete;
    CBaseModuleRecord& operator=(const CBaseModuleRecord&) = delete;
    ~CBaseModuleRecord();

    HINSTANCE m_hInst;
    bool m_lockReady = false;
    CRITICAL_SECTION m_lock;
};

// Where the type library is loaded from (the executable itself), and a lock of its own.
class CComModuleRecord {
public:
    explicit CComModuleRecord(HINSTANCE typeLibraryInstance);
    CComModuleRecord(const CComModuleRecord&) = delete;
    CComModuleRecord& operator=(const CComModuleRecord&) = delete;
    ~CComModuleRecord();

    HINSTANCE m_hInstTypeLib;
    bool m_lockReady = false;
    CRITICAL_SECTION m_lock;
};

// The executable's image: for resources, the module file name and the type library.
HINSTANCE ModuleInstance();
HINSTANCE TypeLibraryInstance();
