#include "com/remote/activator.h"

#include "com/activation/deadlines.h"
#include "com/apartment.h"
#include "com/call_wait.h"
#include "com/class_table.h"
#include "com/remote/connection.h"
#include "com/remote/marshal.h"

namespace tarn::com::remote {
namespace {

// The activator's method for another process: a LOCAL_SERVER class object by CLSID.
constexpr uint32_t kActivateLocalServer = 1;

}  // namespace

HRESULT GetRemoteClassObject(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT hr;
    const activation::Deadlines deadlines = activation::CurrentDeadlines();
    auto link = ConnectionTo(endpoint, &hr);
    if (!link) return hr;
    Request request;
    request.object = 0;
    request.method = kActivateLocalServer;
    request.iid = IID_IClassFactory;
    {
        CallWriter in(&request.arguments, Side::Caller, kFreeThreaded, link.get());
        in.Guid(clsid);
        in.Guid(iid);
    }
    Reply reply;
    {
        CallDeadline bounded(deadlines.classObjectMs);
        hr = link->CallGreeted(request, &reply, deadlines.helloMs);
    }
    if (FAILED(hr)) return hr;
    if (FAILED(reply.result)) return reply.result;
    CallReader out(reply.results, Side::Caller, 0, link.get());
    return out.Interface(iid, object);
}

HRESULT DescribeEndpoint(const std::string& endpoint, EndpointDescription* description)
{
    if (!description) return E_POINTER;
    *description = EndpointDescription{};
    HRESULT hr;
    auto link = ConnectionTo(endpoint, &hr);
    if (!link) return hr;
    return link->Describe(description);
}

HRESULT ActivateLocalServer(CallReader& in, CallWriter& out)
{
    CLSID clsid;
    IID iid;
    HRESULT hr;
    if (FAILED(hr = in.Guid(&clsid)) || FAILED(hr = in.Guid(&iid))) return hr;
    IUnknown* object = nullptr;
    if (FAILED(hr = GetLocalServerClassObject(clsid, iid, reinterpret_cast<void**>(&object)))) return hr;
    hr = out.Interface(object, iid);
    object->Release();
    return hr;
}

}  // namespace tarn::com::remote
