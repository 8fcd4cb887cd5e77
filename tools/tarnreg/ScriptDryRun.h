// The dry run of a script: everything a real run would meet, found before the real store is
// touched.
#pragma once

#include <string>

#include "ScriptArguments.h"

// Reads the script through, then registers and unregisters it against an in-memory copy of
// the store. Reports the first failure and returns kExitFailure, or returns 0.
int DryRunScript(const ScriptJob& job, const std::string& text);
