// The per-class lock file in the runtime folder: while one activation holds it, no other
// process starts a server for the class.
#pragma once

#include <string>

#include "base/file_descriptor.h"
#include "base/types.h"

namespace tarn::com::activation {

class ClassLock {
public:
    ClassLock() = default;
    ~ClassLock() = default;
    ClassLock(const ClassLock&) = delete;
    ClassLock& operator=(const ClassLock&) = delete;

    // Waits at most `limitMs` for the lock; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when it stays
    // taken. Whatever sits at the lock's path and is no plain file is refused, not followed;
    // *problem says what went wrong.
    HRESULT Take(const std::string& folder, REFCLSID clsid, DWORD limitMs, std::string* problem = nullptr);

private:
    FileDescriptor fd_;
};

}  // namespace tarn::com::activation
