#include "com/remote/endpoint.h"

namespace tarn::com::remote {

HRESULT LocalEndpoint(std::string* path)
{
    if (path) path->clear();
    return E_NOTIMPL;
}

HRESULT GetRemoteClassObject(const std::string&, REFCLSID, REFIID, void** object)
{
    if (object) *object = nullptr;
    return E_NOTIMPL;
}

HRESULT DescribeEndpoint(const std::string&, EndpointDescription*)
{
    return E_NOTIMPL;
}

std::vector<std::string> ListEndpoints()
{
    return {};
}

}  // namespace tarn::com::remote
