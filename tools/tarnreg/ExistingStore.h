// The commands that only read never create a store, nor its folders: a missing store is an
// error that names it.
#pragma once

// 0 when the store in use exists (or lives in memory); else reports which file is missing and
// returns kExitFailure.
int RequireExistingStore(const char* command);
