/*
 * Announces to other processes that this process serves a class, and takes that announcement back.
 * Both directions stamp the record with this process's pid and start time, so a withdrawal leaves
 * another process's record alone. The outcome of publishing also goes to the client that started
 * this process, if there is one.
 */
#include "com/activation/publisher.h"

#include <unistd.h>

#include "base/guid_text.h"
#include "com/activation/publication.h"
#include "com/activation/start_report.h"
#include "com/remote/endpoint.h"
#include "com/remote/connection.h"
#include "com/runtime_folder.h"

namespace tarn::com::activation {
namespace {

Publication Mine(REFCLSID clsid)
{
    Publication record;
    record.clsid = clsid;
    record.startTime = OwnStartTime(&record.pid);
    return record;
}

HRESULT Publish(REFCLSID clsid, std::string* problem)
{
    std::string folder;
    HRESULT hr = RuntimeFolder(&folder, problem);
    if (FAILED(hr)) return hr;
    Publication record = Mine(clsid);
    hr = remote::LocalEndpoint(&record.endpoint);
    if (FAILED(hr)) {
        *problem = "cannot listen in the runtime folder " + folder + ": " + SystemText(hr);
        return hr;
    }
    return WritePublication(folder, record, problem);
}

}  // namespace

HRESULT PublishClass(REFCLSID clsid)
{
    std::string problem;
    HRESULT hr = Publish(clsid, &problem);
    if (FAILED(hr)) ReportStartFailure(hr, "cannot publish the class " + GuidText(clsid) + ": " + problem);
    else ReportPublished(clsid);
    return hr;
}

void WithdrawClass(REFCLSID clsid)
{
    std::string folder;
    if (FAILED(RuntimeFolder(&folder))) return;
    // The endpoint stays empty here, since removal compares only pid and start time.
    RemovePublication(folder, Mine(clsid));
}

}  // namespace tarn::com::activation
