// Places in a script, as script writers count them, and the one-line reports that name them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/system.h"
#include "registrar/ScriptDiagnostic.h"

// "file:line:column" (both from 1, columns in characters of the code page) of a byte offset.
std::string ScriptPlace(const std::string& file, const std::string& text, size_t offset);
// Prints "tarnreg: FILE:L:C: <phase>: <what happened> (0x........: meaning)" (no phase when it
// is empty) and returns the failure exit code.
int ReportScriptFailure(const std::string& file, const std::string& text, const std::string& phase, HRESULT result,
                        const ScriptDiagnostic& found);
