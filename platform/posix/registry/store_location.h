// Where a store file may live: a place that only its user (or root) can change, reached
// without following a symbolic link, so that nobody else can swap or read the registry.
#pragma once

#include <string>

#include "base/types.h"

namespace tarn::registry {

// Makes the missing folders (0700) and the file (0600) of `path`, and checks them: the folder
// belongs to the user or root and is not writable by group or others, unless it is sticky
// (like /tmp); the file, and a journal beside it, is a regular file of the user's that group
// and others cannot write. A refusal says what is wrong and how to fix it in `problem`.
LONG PrepareStoreLocation(const std::string& path, std::string* problem);
// Gives the journals beside the store (-wal, -shm) back the owner's right to write them.
// SQLite creates them with the store's mode of the moment, so a store that was read-only
// once (0400) would keep read-only journals, and refuse every write, after it is fixed.
// Only regular files of the user's are touched; failures are left to the store's checks.
void RestoreJournalModes(const std::string& path);

}  // namespace tarn::registry
