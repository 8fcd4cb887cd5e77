// Planned failures of platform services, so that tests reach the system's failure paths
// through its real code. Services name themselves by their Windows name ("RegSetValueExA",
// "CoTaskMemAlloc", "CreateEventA"...); the code is the Win32 code or HRESULT that the
// service reports (allocations just fail).
#pragma once

#include <cstdint>

namespace tarn::faults {

// The call that comes after `skip` further calls of `service` fails with `code`.
void FailNext(const char* service, uint32_t code, unsigned skip = 0);
// Every call of `service` fails with `code` until Reset.
void FailAlways(const char* service, uint32_t code);
// Forgets every planned failure.
void Reset();
// Called by a service at its start: true (and the planned code) when this call must fail.
bool Take(const char* service, uint32_t* code);

// Resets planned failures when a test scope ends, whichever way it ends.
struct Scope {
    Scope() = default;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { Reset(); }
};

}  // namespace tarn::faults
