// Planned failures of platform services, so that tests reach the system's failure paths
// through its real code. A service is named by its Windows name from one table, so that a
// mistyped name does not compile; the code is the Win32 code or HRESULT that the service
// reports (allocations just fail), or for the socket calls the errno they fail with.
#pragma once

#include <cstdint>

namespace tarn::faults {

// Every service that can be made to fail.
#define TARN_FAULT_POINTS(X)                                                                          \
    X(CoRegisterClassObject) X(CoTaskMemAlloc) X(CoTaskMemRealloc) X(CreateErrorInfo)                 \
    X(CreateEventA) X(CreateThread) X(FindResourceA) X(GetModuleFileNameA)                            \
    X(InitializeCriticalSection) X(InitializeCriticalSectionAndSpinCount)                             \
    X(InitializeCriticalSectionEx) X(LoadLibraryExA) X(LoadRegTypeLib) X(LoadResource)                \
    X(LoadTypeLib) X(LocalAlloc) X(PostTask) X(RegCloseKey) X(RegCreateKeyExA) X(RegDeleteKeyA)                   \
    X(RegDeleteKeyExA) X(RegDeleteValueA) X(RegEnumKeyExA) X(RegEnumValueA) X(RegOpenKeyExA)          \
    X(RegQueryInfoKeyW) X(RegQueryValueExA) X(RegSetValueExA) X(RegisterTypeLib)                      \
    X(SysAllocString) X(SysAllocStringByteLen) X(SysAllocStringLen) X(SysReAllocString)               \
    X(SysReAllocStringLen) X(UnRegisterTypeLib) X(connect) X(recv) X(send)

#define TARN_FAULT_POINT_NAME(name) name,
enum class Point : unsigned { TARN_FAULT_POINTS(TARN_FAULT_POINT_NAME) Count };
#undef TARN_FAULT_POINT_NAME

// The service's Windows name, for messages.
const char* Name(Point service);

// The call that comes after `skip` further calls of `service` fails with `code`.
void FailNext(Point service, uint32_t code, unsigned skip = 0);
// Every call of `service` fails with `code` until Reset.
void FailAlways(Point service, uint32_t code);
// Forgets every planned failure.
void Reset();
// Called by a service at its start: true (and the planned code) when this call must fail.
bool Take(Point service, uint32_t* code);

// Resets planned failures when a test scope ends, whichever way it ends.
struct Scope {
    Scope() = default;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { Reset(); }
};

}  // namespace tarn::faults
