// One run of a local server for one command line: registers, unregisters or serves the classes
// of its table.
#pragma once

#include "platform/system.h"
#include "server/ClassTableEntry.h"

// What a server is made of: its classes, its type library and the resource number of the
// registry script of its application identifier.
struct ServerIdentity {
    ClassTableEntry* classes;
    const GUID* libid;
    UINT appIdScript;
};

// Returns the exit code: the registration HRESULT, or 0 after serving.
int RunServer(HINSTANCE instance, LPCSTR commandLine, const ServerIdentity& identity);
