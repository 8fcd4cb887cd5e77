// The per-class lock file in the runtime folder: while one activation holds it, no other
// process starts a server for the class.
#pragma once

#include <string>

#include "base/types.h"

namespace tarn::com::activation {

class ClassLock {
public:
    ClassLock() = default;
    ~ClassLock();
    ClassLock(const ClassLock&) = delete;
    ClassLock& operator=(const ClassLock&) = delete;

    // Waits at most `limitMs` for the lock; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when it stays taken.
    HRESULT Take(const std::string& folder, REFCLSID clsid, DWORD limitMs);

private:
    int m_fd = -1;
};

}  // namespace tarn::com::activation
