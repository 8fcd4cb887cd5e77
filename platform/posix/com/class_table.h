// The process's table of registered class objects: what CoRegisterClassObject registers and
// CoGetClassObject finds. Publishing to other processes is built on it, not in it.
#pragma once

#include <vector>

#include "com/com.h"

namespace tarn::com {

// Takes back this process's publication of a class that no registration serves any more.
using WithdrawClassFunction = void (*)(REFCLSID clsid);
// Set by whoever publishes, before its first publication; the table calls it from then on.
void SetClassWithdrawal(WithdrawClassFunction withdraw);

// Registers `object` (one reference taken) for `apartment` (0: the multithreaded one).
// E_INVALIDARG for a combination of context and flags that is not allowed, CO_E_OBJISREG when
// the class is registered for one of the contexts already; *published tells whether other
// processes may reach it now.
HRESULT AddClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags, uint32_t apartment,
                       DWORD* cookie, bool* published);
// Removes a registration and releases its object. E_INVALIDARG for an unknown cookie,
// RPC_E_WRONG_THREAD when `caller` is not the single-threaded apartment that registered it.
HRESULT RemoveClassObject(DWORD cookie, uint32_t caller);
// Resumes the suspended registrations; the classes other processes may reach now.
std::vector<CLSID> ResumeClassObjects();

struct FoundClassObject {
    DWORD cookie = 0;
    uint32_t apartment = 0;     // the registering apartment
    IUnknown* direct = nullptr;  // with a reference, when `caller` may call it directly
};
// The registration that serves `clsid` in `context` for a caller in apartment `caller`.
// S_FALSE when none is registered for that context; CLASS_E_CLASSNOTAVAILABLE when one is
// but it is suspended or handed out.
HRESULT FindClassObject(REFCLSID clsid, DWORD context, uint32_t caller, FoundClassObject* found);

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
