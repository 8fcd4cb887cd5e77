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
    // The process goes on with the copy: nothing more is to be written, and going back would
    // open the store, creating it when it does not exist yet.
    void KeepCopy() { m_keep = true; }

private:
    LONG m_begun;
    bool m_keep = false;
    std::string m_store;
};
