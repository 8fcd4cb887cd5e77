// The store in memory, for trying a change out: while the object lives, this process's
// registry is a copy of the store, and nothing reaches the file; then the store is used again.
#pragma once

#include <string>

#include "platform/system.h"

class StoreCopy {
public:
    StoreCopy();
    ~StoreCopy();
    StoreCopy(const StoreCopy&) = delete;
    StoreCopy& operator=(const StoreCopy&) = delete;

    // The registry's code for taking the copy; the store is left as it was when it failed.
    LONG Begun() const { return m_begun; }

private:
    LONG m_begun;
    std::string m_store;
};
