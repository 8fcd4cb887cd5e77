// The concrete object around an implementation class whose first reference belongs to its class
// object: only the references beyond that one hold the module, and however many clients hold
// the object it contributes one module lock.
#pragma once

#include "platform/system.h"
#include "server/Module.h"
#include "server/TaskObject.h"

template <typename Base>
class CComObjectCached final : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return this->InternalQueryInterface(iid, object);
    }

    // Calls arrive on the apartment's one thread, so the count is a plain counter.
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        const ULONG count = ++this->m_refCount;
        if (count == 2) g_pModule->LockModule();
        return count;
    }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG count = --this->m_refCount;
        if (count == 0) {
            DeleteTaskObject(this);
        } else if (count == 1) {
            g_pModule->UnlockModule();
        }
        return count;
    }
};
