// One atomic run of writes to the store: everything written between construction and End (or
// destruction) reaches the store together or not at all.
#pragma once

#include "platform/system.h"

class StoreRun {
public:
    StoreRun();
    ~StoreRun();
    StoreRun(const StoreRun&) = delete;
    StoreRun& operator=(const StoreRun&) = delete;

    // Ends the run; the store's code for a failed start or end, else 0.
    LONG End();

private:
    LONG m_begun;
    bool m_open;
};

// One consistent read snapshot of the store, for as long as the object lives.
class StoreSnapshot {
public:
    StoreSnapshot();
    ~StoreSnapshot();
    StoreSnapshot(const StoreSnapshot&) = delete;
    StoreSnapshot& operator=(const StoreSnapshot&) = delete;

    LONG Begun() const { return m_begun; }

private:
    LONG m_begun;
};
