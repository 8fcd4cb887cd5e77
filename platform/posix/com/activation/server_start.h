// Starting a class's local server from its LocalServer32 command line and waiting until it
// publishes the class.
#pragma once

#include <string>

#include "base/types.h"
#include "com/activation/publication.h"

namespace tarn::com::activation {

// Starts the server with "-Embedding" appended and waits for a live record of the class other
// than `passOver`'s. REGDB_E_CLASSNOTREG without a LocalServer32; the program's own failure
// when it cannot run (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it does not exist);
// CO_E_SERVER_EXEC_FAILURE when it ends, or does not publish within the start limit.
HRESULT StartLocalServer(const std::string& folder, REFCLSID clsid, const Publication* passOver,
                         Publication* published);

// How long a start waits for the server to publish (the serverStartMs of deadlines.h).
void SetServerStartLimit(DWORD milliseconds);
DWORD ServerStartLimit();

}  // namespace tarn::com::activation
