// The process's table of registered class objects (CoRegisterClassObject).
#pragma once

#include <vector>

#include "com/com.h"

namespace tarn::com {

// On the registering apartment's thread: the registered object's `iid` pointer.
HRESULT GetRegisteredClassObject(DWORD cookie, REFIID iid, void** object);
// Called as an apartment ends: its registrations go, released on its own thread.
void RevokeClassObjectsOf(uint32_t apartment);

// The class object registered with CLSCTX_LOCAL_SERVER for `clsid` (not suspended), with a
// reference; CO_E_SERVER_STOPPING once it is revoked / the class is withdrawn.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object);
// The classes this process publishes, for the describe answer.
std::vector<CLSID> PublishedClasses();

}  // namespace tarn::com
