// Places in a script, as script writers count them, and the reports that name them.
#pragma once

#include <cstddef>
#include <string>

#include "platform/system.h"
#include "registrar/ScriptDiagnostic.h"

// "file:line:column" (both from 1, columns in characters of the code page) of a byte offset.
std::string ScriptPlace(const std::string& file, const std::string& text, size_t offset);
// "line:column" alone.
std::string ScriptLineColumn(const std::string& text, size_t offset);
// The script's line that holds `offset`, indented, and a caret under the place, for stderr.
std::string ScriptExcerpt(const std::string& text, size_t offset);
// "what happened (0x........: meaning)", and the store when the store refused.
std::string DescribeScriptFailure(HRESULT result, const ScriptDiagnostic& found);
// Prints "tarnreg: FILE:L:C: <what happened> (0x........: meaning)" with the line and its caret
// and returns the failure exit code. A script that ends inside a block is shown where the
// block was opened.
int ReportScriptFailure(const std::string& file, const std::string& text, HRESULT result, const ScriptDiagnostic& found);
// Prints "tarnreg: FILE:L:C: warning: <message>" with the line and its caret, or
// "tarnreg: FILE: warning: <message>" for an offset of npos.
void ReportScriptWarning(const std::string& file, const std::string& text, size_t offset, const std::string& message);
