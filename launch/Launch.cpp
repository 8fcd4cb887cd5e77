/*
 * Keeps one client-supplied object and hands it to later callers, through the vtable or through
 * IDispatch. InternalQueryInterface picks the base pointer from a table, while the type
 * information methods forward to one holder for ILaunch. put_Launcher fills the store that
 * get_Launcher reads; while it is empty, a read reports an error instead.
 */
#include "launch/Launch.h"

#include "errors/MethodGuard.h"
#include "errors/ReportError.h"
#include "launch/Identifiers.h"
#include "server/ComObjectCached.h"
#include "server/TypeInfoHolder.h"

namespace {

// One holder per process for ILaunch; the module's termination callbacks empty it.
CTypeInfoHolder g_launchTypeInfo(&IID_ILaunch, &LIBID_TARNLAUNCHERLib, 1, 0);

// ILaunch and ISupportErrorInfo are separate bases at different addresses inside the object, so a
// match must also say which pointer to return.
enum class Face { Launch, SupportErrorInfo };

struct InterfaceRow {
    const IID* iid;
    Face face;
};

// IID_IUnknown takes the first row, so the object's identity is its ILaunch pointer.
const InterfaceRow kInterfaces[] = {
    {&IID_ILaunch, Face::Launch},
    {&IID_IDispatch, Face::Launch},
    {&IID_ISupportErrorInfo, Face::SupportErrorInfo},
};

const IID* const kErrorInfoInterfaces[] = {&IID_ILaunch};

}  // namespace

CLaunch::~CLaunch() = default;

HRESULT CLaunch::InternalQueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    // The match test in the loop keeps this row for IUnknown, so asking through either interface
    // gives the same identity pointer, as COM requires.
    const InterfaceRow* match = IsEqualIID(iid, IID_IUnknown) ? &kInterfaces[0] : nullptr;
    for (const InterfaceRow& row : kInterfaces)
        if (!match && IsEqualIID(iid, *row.iid)) match = &row;
    if (!match) return E_NOINTERFACE;

    if (match->face == Face::Launch)
        *object = static_cast<ILaunch*>(this);
    else
        *object = static_cast<ISupportErrorInfo*>(this);
    AddRef();
    return S_OK;
}

HRESULT CLaunch::get_Launcher(IUnknown** pVal)
{
    return GuardMethod([&](HRESULT& result) {
        if (!pVal) {
            result = E_POINTER;
            return;
        }
        if (m_launcher) {
            // The caller gets a reference of its own, so a later put_Launcher cannot free the
            // object under it.
            m_launcher->AddRef();
            *pVal = m_launcher.Get();
            return;
        }
        result = ReportErrorA(static_cast<ILaunch*>(this), "Failed to load Orvane", 1, 0);
    });
}

HRESULT CLaunch::put_Launcher(IUnknown* newVal)
{
    // Storing the same pointer again, null included, changes no counts.
    if (newVal == m_launcher.Get()) return S_OK;
    if (newVal) newVal->AddRef();
    // The old object goes only after the new one is stored: its release may call back in.
    m_launcher.Reset(newVal);
    return S_OK;
}

HRESULT CLaunch::InterfaceSupportsErrorInfo(REFIID iid)
{
    for (const IID* supported : kErrorInfoInterfaces)
        if (IsEqualIID(iid, *supported)) return S_OK;
    // S_FALSE is a success code, so callers must compare with S_OK. IDispatch gets S_FALSE too,
    // although it shares its pointer with ILaunch.
    return S_FALSE;
}

HRESULT CLaunch::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CLaunch::GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo)
{
    if (index != 0) return DISP_E_BADINDEX;
    return g_launchTypeInfo.GetTypeInfo(locale, typeInfo);
}

HRESULT CLaunch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale, DISPID* ids)
{
    return g_launchTypeInfo.GetIDsOfNames(names, count, locale, ids);
}

HRESULT CLaunch::Invoke(DISPID member, REFIID, LCID locale, WORD flags, DISPPARAMS* parameters,
                        VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    // The cast selects the ILaunch part of the object, the interface that the holder was set up
    // for.
    return g_launchTypeInfo.Invoke(static_cast<ILaunch*>(this), member, locale, flags, parameters, result,
                                   exception, argumentError);
}

HRESULT CLaunch::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* instance = NewTaskObject<CComObjectCached<CLaunch>>();
    if (!instance) return E_OUTOFMEMORY;
    // The query takes the first reference; a refused interface leaves none, so drop the object.
    const HRESULT hr = instance->QueryInterface(iid, object);
    if (FAILED(hr)) DeleteTaskObject(instance);
    return hr;
}
