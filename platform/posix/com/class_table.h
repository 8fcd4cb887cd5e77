// The process's table of registered class objects (CoRegisterClassObject).
#pragma once

#include "com/com.h"

namespace tarn::com {

// On the registering apartment's thread: the registered object's `iid` pointer.
HRESULT GetRegisteredClassObject(DWORD cookie, REFIID iid, void** object);
// Called as an apartment ends: its registrations go, released on its own thread.
void RevokeClassObjectsOf(uint32_t apartment);

}  // namespace tarn::com
