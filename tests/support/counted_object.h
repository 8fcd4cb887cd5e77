// A plain object whose references a test can watch.
#pragma once

#include <atomic>

#include "platform/system.h"

struct CountedObject : IUnknown {
    std::atomic<ULONG> references{1};

    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    // Beyond the test's own reference.
    ULONG Held() const { return references - 1; }
};
