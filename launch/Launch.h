// The Launch object: one shared instance per server process, a meeting point where one client
// stores an object into Launcher and every later reader receives it.
#pragma once

#include "launch/ILaunch.h"
#include "platform/owners.h"
#include "platform/system.h"

class CLaunch : public ILaunch, public ISupportErrorInfo {
public:
    CLaunch() = default;
    CLaunch(const CLaunch&) = delete;
    CLaunch& operator=(const CLaunch&) = delete;
    // Releases the stored object.
    virtual ~CLaunch();

    // The object wrapper counts references; one declaration serves both interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override = 0;
    ULONG STDMETHODCALLTYPE AddRef() override = 0;
    ULONG STDMETHODCALLTYPE Release() override = 0;

    // IDispatch, served from the registered type library.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags,
                                     DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    // ILaunch.
    HRESULT STDMETHODCALLTYPE get_Launcher(IUnknown** pVal) override;
    HRESULT STDMETHODCALLTYPE put_Launcher(IUnknown* newVal) override;

    // ISupportErrorInfo.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    // The interface-table walk; the returned pointer carries a reference taken through AddRef.
    HRESULT InternalQueryInterface(REFIID iid, void** object);

    // The class table's creator of new instances (the class object makes its own one).
    static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object);
    // The class's registry script, run in either direction.
    static HRESULT RunClassScript(BOOL doRegister);

protected:
    ULONG m_refCount = 0;

private:
    tarn::ComRef<IUnknown> m_launcher;
};
