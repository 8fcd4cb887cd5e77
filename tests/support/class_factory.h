// The IUnknown part of a test server's class factory; it deletes itself with its last reference.
#pragma once

#include <atomic>

#include "platform/system.h"

// The QueryInterface of an object that is a class factory and nothing else.
inline HRESULT QueryClassFactory(IClassFactory* factory, REFIID riid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = factory;
    factory->AddRef();
    return S_OK;
}

class TestClassFactory : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override { return QueryClassFactory(this, riid, object); }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~TestClassFactory() = default;

private:
    std::atomic<ULONG> m_references{1};
};

// Makes a new `Made`, which starts with one reference of its own, for each request.
template <class Made>
class NewEachTime final : public TestClassFactory {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* made = new Made;
        HRESULT hr = made->QueryInterface(riid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};
