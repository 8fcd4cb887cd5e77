/*
 * Carries a server module from start to end: the constructor makes it the process-wide g_pModule,
 * InitModule adopts the class table and calls the start hooks, and TermModule releases what the
 * table caches and calls the end hooks. In between, class objects are published and withdrawn
 * through the same table, whose registerCookie links the two steps. Termination callbacks collect
 * in a list that TermModule runs, or else the destructor.
 */
#include "server/Module.h"

#include "platform/owners.h"
#include "server/TaskObject.h"

CModule::CModule()
{
    g_pModule = this;
    if (InitializeCriticalSectionEx(&m_moduleLock, 0, 0)) m_initMarker = 1;
}

CModule::~CModule()
{
    if (m_initMarker) {
        RunTermCallbacks();
        DeleteCriticalSection(&m_moduleLock);
        m_initMarker = 0;
    }
    // A module constructed later may have taken the pointer over; that one must stay.
    if (g_pModule == this) g_pModule = nullptr;
}

LONG CModule::LockModule() { return ++m_lockCount; }

LONG CModule::UnlockModule() { return --m_lockCount; }

HRESULT CModule::PutModuleReplacements(IRegistrarBase*) { return S_OK; }

HRESULT CModule::InitModule(ClassTableEntry* classTable, HINSTANCE, const GUID* libid)
{
    if (libid) m_libid = *libid;
    m_classTable = classTable;
    for (ClassTableEntry* entry = m_classTable; entry && entry->classId; ++entry)
        if (entry->classHook) entry->classHook(true);
    return S_OK;
}

namespace {

HRESULT PublishClassObject(ClassTableEntry& entry, DWORD context, DWORD flags)
{
    // A class without a creator counts as success, so the walk goes on to the next.
    if (!entry.createClassObject) return S_OK;
    // While registered, the runtime's reference alone keeps the class object alive.
    tarn::ComRef<IUnknown> classObject;
    HRESULT hr = entry.createClassObject(entry.createInstance, IID_IUnknown, classObject.ReceiveVoid());
    if (FAILED(hr)) return hr;
    return CoRegisterClassObject(*entry.classId, classObject.Get(), context, flags, &entry.registerCookie);
}

}  // namespace

HRESULT CModule::PublishClassObjects(DWORD context, DWORD flags)
{
    for (ClassTableEntry* entry = m_classTable; entry && entry->classId; ++entry) {
        const HRESULT hr = PublishClassObject(*entry, context, flags);
        // Any result but S_OK stops here, S_FALSE included; classes published earlier keep their
        // cookies.
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CModule::WithdrawClassObjects()
{
    for (ClassTableEntry* entry = m_classTable; entry && entry->classId; ++entry) {
        // Skipping zero cookies lets this run after a publish that stopped halfway.
        if (!entry->registerCookie) continue;
        const HRESULT hr = CoRevokeClassObject(entry->registerCookie);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

void CModule::TermModule()
{
    for (ClassTableEntry* entry = m_classTable; entry && entry->classId; ++entry) {
        if (IUnknown* cached = entry->cachedClassObject) {
            // Cleared before the release, so a repeated call finds null and cannot release twice.
            entry->cachedClassObject = nullptr;
            cached->Release();
        }
        if (entry->classHook) entry->classHook(false);
    }
    // Zero means the lock was never made or is already deleted; the destructor tests the same
    // marker.
    if (!m_initMarker) return;
    RunTermCallbacks();
    DeleteCriticalSection(&m_moduleLock);
    m_initMarker = 0;
}

// No lock: by now nothing else in the program uses the module.
void CModule::RunTermCallbacks()
{
    // Newest first: callbacks added as A, B run as B, A. Each node is unlinked before its call.
    while (TermCallbackEntry* node = m_termCallbacks) {
        m_termCallbacks = node->next;
        node->callback(node->data);
        DeleteTaskObject(node);
    }
}

HRESULT AddTermCallback(TermCallback callback, void* data)
{
    CModule* module = g_pModule;
    if (!module) return E_INVALIDARG;
    // A module whose lock was never made (or is already torn down) cannot link safely.
    if (!module->HasModuleLock()) return E_UNEXPECTED;
    TermCallbackEntry* node = NewTaskObject<TermCallbackEntry>(TermCallbackEntry{callback, data, nullptr});
    if (!node) return E_OUTOFMEMORY;

    // The node is allocated before entering, so the lock covers just the two pointer writes.
    auto held = tarn::EnterSection(module->m_moduleLock);
    node->next = module->m_termCallbacks;
    module->m_termCallbacks = node;
    return S_OK;
}
