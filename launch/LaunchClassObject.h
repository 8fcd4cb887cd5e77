// The class object of Launch: it makes the one shared instance on the first CreateInstance and
// hands that instance to every client. Its own references never hold the module.
#pragma once

#include <atomic>

#include "platform/system.h"
#include "server/ClassTableEntry.h"

class CLaunchClassObject final : public IClassFactory {
public:
    // The class table's createClassObject. The instance creator is not used: the class object
    // always makes its one instance itself.
    static HRESULT Create(CreatorFunc instanceCreator, REFIID iid, void** object);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    CLaunchClassObject() = default;
    CLaunchClassObject(const CLaunchClassObject&) = delete;
    CLaunchClassObject& operator=(const CLaunchClassObject&) = delete;
    ~CLaunchClassObject();

private:
    void CreateTheInstance();

    std::atomic<ULONG> m_refCount{0};
    bool m_lockReady = false;
    CRITICAL_SECTION m_creationLock;
    // A stored failure is never cleared: a failed creation is not retried.
    std::atomic<HRESULT> m_creationResult{S_OK};
    std::atomic<IUnknown*> m_instance{nullptr};
};
