// The dry run of a script: what a real run would meet, found before the real store is
// touched.
#pragma once

#include <string>

#include "ScriptArguments.h"

enum class DryRun {
    Check,     // both directions, each reported: the script goes in and comes out again
    Register,  // the registration decides; the unregistration after it only warns
    Unregister // the removal, from the store as it is, decides; the registration only warns
};

// Runs the script against an in-memory copy of the store. A failure of the direction that the
// command runs is reported as the engine reports it, and gives kExitFailure; what only the
// other direction or a read-through of the whole text finds is a warning that names it, as are
// the likely mistakes that ScriptWarnings finds; --strict makes warnings failures. After a
// check the process keeps the copy; after the others the store is used again.
int DryRunScript(const ScriptJob& job, const std::string& text, DryRun kind);
