// This process's meeting point for other processes of the same user: a Unix stream socket
// in the runtime folder, and the other processes' ones found there.
#pragma once

#include "base/file_descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"

namespace tarn::com::remote {

// Takes a socket that the endpoint accepted; it owns the socket from then on.
using AcceptConnection = void (*)(FileDescriptor socket);
// Runs on the accepting thread each time it covers for a thread that takes the connections and
// has not waited for a while.
using CoverConnections = void (*)();
// This process's endpoint: a Unix stream socket in the runtime folder, listening from the
// first call (lazily) and handing each socket it accepts to `accept`; the path is what
// publication records name. Class objects are asked for on the thread that first called
// this, when it is a single-threaded apartment. Most callers want LocalEndpoint (connection.h).
HRESULT OpenEndpoint(std::string* path, AcceptConnection accept, CoverConnections cover = nullptr);
// Hands each connection that waits on the endpoint's backlog to the endpoint's `accept` now, on
// the calling thread; returns once every connection made before the call has been handed on.
void AcceptWaiting();
// Where this process listens, or will once it first exports an object: what it tells a peer
// it connects to, without listening meanwhile.
HRESULT EndpointPath(std::string* path);
// The endpoint if this process listens already, else empty; it neither starts listening nor
// looks at the file, so a reference read on every call costs nothing here.
std::string ListeningEndpoint();

// What a describe request answers.
struct EndpointDescription {
    uint32_t pid = 0;
    uint64_t startTime = 0;
    std::vector<CLSID> classes;
    uint32_t connections = 0;
};

// Whether `path` names the endpoint of the process `pid` that started at `startTime`: the only
// name a peer may give itself, whatever folder it lives in.
bool IsEndpointOf(const std::string& path, pid_t pid, uint64_t startTime);
// The process that `path` names as its endpoint; false when it names none.
bool EndpointOwner(const std::string& path, pid_t* pid, uint64_t* startTime);

// The endpoints (sockets) in the runtime folder; those of dead processes are removed on the way.
std::vector<std::string> ListEndpoints();

// The apartment whose thread opened the endpoint: there the class objects are asked for
// (free-threaded when none did).
uint32_t ActivatorApartment();

}  // namespace tarn::com::remote
