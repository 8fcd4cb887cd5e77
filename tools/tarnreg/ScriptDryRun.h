// The dry run of a script: what a real run would meet, found before the real store is
// touched.
#pragma once

#include <string>

#include "ScriptArguments.h"

enum class DryRun {
    RegisterAndUnregister,  // check and register: the script goes in and comes out again
    Unregister              // unregister: the removal, from the store as it is
};

// Reads the script through as check always did, then runs it against an in-memory copy of
// the store. Reports the first failure and returns kExitFailure, or returns 0. With `last`
// nothing follows, and the process keeps the copy.
int DryRunScript(const ScriptJob& job, const std::string& text, DryRun kind, bool last);
