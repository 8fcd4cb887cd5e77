// Runs and snapshots of the registry (see posix/registry/runs.h). The Windows registry makes
// each call atomic on its own and offers nothing wider to a program like ours, so here they
// only mark where a run begins and ends.
#pragma once

inline LONG TarnRegBeginRun() { return ERROR_SUCCESS; }
inline LONG TarnRegEndRun() { return ERROR_SUCCESS; }
inline LONG TarnRegBeginSnapshot() { return ERROR_SUCCESS; }
inline LONG TarnRegEndSnapshot() { return ERROR_SUCCESS; }
