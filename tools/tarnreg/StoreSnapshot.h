// One consistent view of the store for as long as the object lives, so that a reader of many
// keys never sees half of another process's run.
#pragma once

#include "platform/system.h"

class StoreSnapshot {
public:
    StoreSnapshot() : m_begun(TarnRegBeginSnapshot()) {}
    ~StoreSnapshot()
    {
        if (m_begun == ERROR_SUCCESS) TarnRegEndSnapshot();
    }
    StoreSnapshot(const StoreSnapshot&) = delete;
    StoreSnapshot& operator=(const StoreSnapshot&) = delete;

    LONG Begun() const { return m_begun; }

private:
    LONG m_begun;
};
