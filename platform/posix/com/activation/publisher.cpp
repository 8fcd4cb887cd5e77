#include "com/activation/publisher.h"

#include <unistd.h>

#include "com/activation/publication.h"
#include "com/remote/endpoint.h"
#include "com/runtime_folder.h"

namespace tarn::com::activation {
namespace {

Publication Mine(REFCLSID clsid)
{
    Publication record;
    record.clsid = clsid;
    record.pid = getpid();
    record.startTime = ProcessStartTime(record.pid);
    return record;
}

}  // namespace

HRESULT PublishClass(REFCLSID clsid)
{
    std::string folder;
    HRESULT hr = RuntimeFolder(&folder);
    if (FAILED(hr)) return hr;
    Publication record = Mine(clsid);
    hr = remote::LocalEndpoint(&record.endpoint);
    if (FAILED(hr)) return hr;
    return WritePublication(folder, record);
}

void WithdrawClass(REFCLSID clsid)
{
    std::string folder;
    if (FAILED(RuntimeFolder(&folder))) return;
    RemovePublication(folder, Mine(clsid));
}

}  // namespace tarn::com::activation
