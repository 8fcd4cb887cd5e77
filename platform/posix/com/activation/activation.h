// Activation of a class that another process serves: the published class object if there is
// one, else the class's LocalServer32 started with "-Embedding", one server for all clients.
#pragma once

#include "base/types.h"

namespace tarn::com::activation {

// The class object of `clsid` from its local server, as `iid`. REGDB_E_CLASSNOTREG when the
// class has no local server; CO_E_SERVER_EXEC_FAILURE when the server ends or does not publish
// in time; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when its program does not exist.
HRESULT GetClassObjectFromLocalServer(REFCLSID clsid, REFIID iid, void** object);
// An instance of `clsid` that the class object of its local server makes, asked for in one
// exchange with the server; the same failures, and those of CreateInstance.
HRESULT CreateInstanceFromLocalServer(REFCLSID clsid, REFIID iid, void** object);

}  // namespace tarn::com::activation
