// The store behind the registry, for tools: where it is, whether it is sound, and a copy in
// memory for trying changes out.
#pragma once

#include <string>

#include "base/types.h"
#include "registry/runs.h"

// SQLite's integrity check of the store in use: ERROR_SUCCESS with "ok", or
// ERROR_REGISTRY_CORRUPT with its findings (at most 20, separated by newlines). A file is
// checked even when it is too damaged to open as a store.
LONG TarnRegCheckIntegrity(std::string* report);
// From now on this process's registry is an in-memory copy of the store in use, so that
// nothing more reaches the file; open handles stay valid. ERROR_BUSY inside a run or snapshot.
LONG TarnRegUseMemoryCopy();
// The store file in use (the file that the in-memory copy was taken from), for messages.
std::string TarnRegStorePath();
// Why the store was last refused, with the fix, like "bad permissions on '/x/registry.db':
// group or others can write it; run chmod go-w '/x/registry.db'"; empty when it opened.
std::string TarnRegStoreProblem();
// What is wrong with the store file in use now, for a failure the store itself could not
// explain: no space left, a file that cannot be read or written, journals that cannot be
// written. Empty when none of these holds, and for a store that does not exist yet.
std::string TarnRegDiagnoseStore();
// Called once, on the waiting thread, when a writer begins to wait for another process's
// writer to finish with `store`; null stops the calls.
void TarnRegSetWaitNotice(void (*notice)(const char* store));
