// This process's meeting point for other processes of the same user: a Unix stream socket
// in the runtime folder, and what a client asks of another process's one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"

namespace tarn::com {
class CallReader;
class CallWriter;
}  // namespace tarn::com

namespace tarn::com::remote {

// This process's endpoint: a Unix stream socket in the runtime folder, listening from the
// first call (lazily); the path is what publication records name. Class objects are asked
// for on the thread that first called this, when it is a single-threaded apartment.
HRESULT LocalEndpoint(std::string* path);
// Where this process listens, or will once it first exports an object: what it tells a peer
// it connects to, without listening meanwhile.
HRESULT EndpointPath(std::string* path);
// The endpoint if this process listens already, else empty; it neither starts listening nor
// looks at the file, so a reference read on every call costs nothing here.
std::string ListeningEndpoint();

// A proxy for the class object that the process at `endpoint` registered for LOCAL_SERVER use
// (the endpoint's activator, object 0, asked for `clsid`/`iid`; it calls GetLocalServerClassObject).
// Failures: HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED) when nothing listens (stale record),
// RPC_E_DISCONNECTED when the connection drops, CO_E_SERVER_STOPPING when the class is withdrawn.
HRESULT GetRemoteClassObject(const std::string& endpoint, REFCLSID clsid, REFIID iid, void** object);

struct EndpointDescription {
    uint32_t pid = 0;
    uint64_t startTime = 0;
    std::vector<CLSID> classes;
    uint32_t connections = 0;
};
HRESULT DescribeEndpoint(const std::string& endpoint, EndpointDescription* description);

// The endpoints (sockets) in the runtime folder; those of dead processes are removed on the way.
std::vector<std::string> ListEndpoints();

// What a describe request answers, and the apartment whose thread opened the endpoint (there
// the class objects are asked for; free-threaded when none did).
void DescribeSelf(EndpointDescription* description);
uint32_t ActivatorApartment();
// The activator's answer to another process: the class object it asks for by CLSID.
HRESULT ActivateLocalServer(CallReader& in, CallWriter& out);

}  // namespace tarn::com::remote
