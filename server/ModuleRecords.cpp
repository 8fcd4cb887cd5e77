#include "server/ModuleRecords.h"

#include "server/ExeModule.h"

CBaseModuleRecord::CBaseModuleRecord() : m_hInst(GetModuleHandleA(nullptr))
{
    m_lockReady = InitializeCriticalSectionEx(&m_lock, 0, 0) != FALSE;
    // The one text this program ever shows, and only to a debugger.
    if (!m_lockReady && IsDebuggerPresent())
        OutputDebugStringW(TARN_W("ERROR : Unable to initialize critical section in CAtlBaseModule\n"));
}

CBaseModuleRecord::~CBaseModuleRecord()
{
    if (m_lockReady) DeleteCriticalSection(&m_lock);
}

CComModuleRecord::CComModuleRecord(HINSTANCE typeLibraryInstance) : m_hInstTypeLib(typeLibraryInstance)
{
    m_lockReady = InitializeCriticalSectionEx(&m_lock, 0, 0) != FALSE;
}

CComModuleRecord::~CComModuleRecord()
{
    if (m_lockReady) DeleteCriticalSection(&m_lock);
}

// One translation unit, so the records are built in this order and destroyed in reverse.
// Defining g_pModule here too means that whatever reaches the module links the records in.
CModule* g_pModule = nullptr;
namespace {
CBaseModuleRecord g_baseModule;
CComModuleRecord g_comModule(g_baseModule.m_hInst);
CExeModule g_module;
}  // namespace

HINSTANCE ModuleInstance() { return g_baseModule.m_hInst; }
HINSTANCE TypeLibraryInstance() { return g_comModule.m_hInstTypeLib; }
