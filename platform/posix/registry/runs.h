// Runs and snapshots: many registry calls as one transaction of the store.
//
// A run is a series of writes that other processes see whole or not at all: a process killed
// inside it leaves the store as it was before. Another writer, in this process or another,
// waits for the run to end (up to 20 s, then ERROR_BUSY); readers of other processes are never
// blocked. Runs nest: only the outermost end commits. A run still open at a normal exit
// commits. A snapshot is one consistent view of the store for many reads; writes inside it
// get ERROR_ACCESS_DENIED. Both belong to the thread that began them; an end without a begin
// on that thread gets ERROR_INVALID_FUNCTION, as does a run begun inside a snapshot.
#pragma once

#include "base/types.h"

LONG TarnRegBeginRun();
LONG TarnRegEndRun();
LONG TarnRegBeginSnapshot();
LONG TarnRegEndSnapshot();

namespace tarn::registry {

// A run for the length of a scope: begun by the constructor, ended by End or at the latest by
// the destructor.
class ScopedRun {
public:
    ScopedRun() : begun_(TarnRegBeginRun()) {}
    ~ScopedRun() { End(); }
    ScopedRun(const ScopedRun&) = delete;
    ScopedRun& operator=(const ScopedRun&) = delete;

    LONG Begun() const { return begun_; }
    LONG End()
    {
        if (begun_ != ERROR_SUCCESS || ended_) return ERROR_SUCCESS;
        ended_ = true;
        return TarnRegEndRun();
    }

private:
    LONG begun_;
    bool ended_ = false;
};

// A snapshot for the length of a scope, for reads that belong together; where it cannot begin
// (Begun() says why), each read is a transaction of its own, as without it.
class ScopedSnapshot {
public:
    ScopedSnapshot() : begun_(TarnRegBeginSnapshot()) {}
    ~ScopedSnapshot()
    {
        if (begun_ == ERROR_SUCCESS) TarnRegEndSnapshot();
    }
    ScopedSnapshot(const ScopedSnapshot&) = delete;
    ScopedSnapshot& operator=(const ScopedSnapshot&) = delete;

    LONG Begun() const { return begun_; }

private:
    LONG begun_;
};

}  // namespace tarn::registry
