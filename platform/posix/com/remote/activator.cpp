/*
 * Fetches class objects and instances from another process, and answers the same requests when a
 * peer sends them. A caller's request goes over a shared connection as two GUIDs addressed to
 * object 0. On the answering side ActivateLocalServer reads them back, gets the object from the
 * local class table and writes a reference, which the caller turns into an interface pointer.
 */
#include "com/remote/activator.h"

#include "com/activation/deadlines.h"
#include "com/apartment.h"
#include "com/call_wait.h"
#include "com/class_table.h"
#include "com/remote/connection.h"
#include "com/remote/marshal.h"

namespace tarn::com::remote {
namespace {

// The activator's methods for another process: a LOCAL_SERVER class object by CLSID, and an
// instance that such a class object makes. Any other number asks for the class object.
constexpr uint32_t kActivateLocalServer = 1;
constexpr uint32_t kCreateLocalServerInstance = 2;

HRESULT AskActivator(const std::string& endpoint, uint32_t method, REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT hr;
    const activation::Deadlines deadlines = activation::CurrentDeadlines();
    auto link = ConnectionTo(endpoint, &hr);
    if (!link) return hr;
    Request request;
    request.object = 0;
    request.method = method;
    request.iid = IID_IClassFactory;
    {
        CallWriter in(&request.arguments, Side::Caller, kFreeThreaded, link.get());
        // Both GUIDs have the same size, so a swap would go undetected: the order must match the
        // reads in ActivateLocalServer.
        in.Guid(clsid);
        in.Guid(iid);
    }
    Reply reply;
    {
        CallDeadline bounded(deadlines.classObjectMs);
        // A missed hello limit closes the connection, while a reply that is late only abandons
        // this call.
        hr = link->CallGreeted(request, &reply, deadlines.helloMs);
    }
    if (FAILED(hr)) return hr;
    // The call can be delivered and still fail in the activator, so both results are checked
    // before any reference is read.
    if (FAILED(reply.result)) return reply.result;
    CallReader out(reply.results, Side::Caller, 0, link.get());
    return out.Interface(iid, object);
}

}  // namespace

HRESULT GetRemoteClassObject(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object)
{
    return AskActivator(endpoint, kActivateLocalServer, clsid, iid, object);
}

HRESULT CreateRemoteInstance(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object)
{
    return AskActivator(endpoint, kCreateLocalServerInstance, clsid, iid, object);
}

// On failure a non-null description stays empty, because Describe fills it only after an answer
// has come.
HRESULT DescribeEndpoint(const std::string& endpoint, EndpointDescription* description)
{
    if (!description) return E_POINTER;
    *description = EndpointDescription{};
    HRESULT hr;
    auto link = ConnectionTo(endpoint, &hr);
    if (!link) return hr;
    return link->Describe(description);
}

HRESULT ActivateLocalServer(uint32_t method, CallReader& in, CallWriter& out)
{
    CLSID clsid;
    IID iid;
    HRESULT hr;
    if (FAILED(hr = in.Guid(&clsid)) || FAILED(hr = in.Guid(&iid))) return hr;
    IUnknown* object = nullptr;
    if (method == kCreateLocalServerInstance) {
        IClassFactory* factory = nullptr;
        if (FAILED(hr = GetLocalServerClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            return hr;
        hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
        factory->Release();
        if (FAILED(hr)) return hr;
        // A null object would be written as a valid null reference, and the Release below would
        // dereference it.
        if (!object) return E_UNEXPECTED;
    } else if (FAILED(hr = GetLocalServerClassObject(clsid, iid, reinterpret_cast<void**>(&object)))) {
        return hr;
    }
    hr = out.Interface(object, iid);
    object->Release();
    return hr;
}

}  // namespace tarn::com::remote
