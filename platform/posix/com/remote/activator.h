// The activator, object 0 of every endpoint: what a client asks of another process's endpoint,
// and what this process answers when asked.
#pragma once

#include <cstdint>
#include <string>

#include "com/com.h"
#include "com/remote/endpoint.h"

namespace tarn::com {
class CallReader;
class CallWriter;
}  // namespace tarn::com

namespace tarn::com::remote {

// A proxy for the class object that the process at `endpoint` registered for LOCAL_SERVER use
// (the endpoint's activator, object 0, asked for `clsid`/`iid`; it calls GetLocalServerClassObject).
// Failures: HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) when nothing listens (stale record),
// RPC_E_DISCONNECTED when the connection drops, CO_E_SERVER_STOPPING when the class is withdrawn.
HRESULT GetRemoteClassObject(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object);
// An instance that the same class object makes (CreateInstance with no outer object), in one
// exchange; the same failures, and those of CreateInstance.
HRESULT CreateRemoteInstance(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object);

HRESULT DescribeEndpoint(const std::string& endpoint, EndpointDescription* description);

// The activator's answer to another process: the class object it asks for by CLSID, or with
// `method` 2 an instance that the class object makes.
HRESULT ActivateLocalServer(uint32_t method, CallReader& in, CallWriter& out);

}  // namespace tarn::com::remote
