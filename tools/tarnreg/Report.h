// How tarnreg tells of failures: one line on stderr, the HRESULT in hex, and a non-zero exit.
#pragma once

#include <string>

#include "platform/system.h"

// Prints "tarnreg: <what>: error 0x8007XXXX" and returns the exit code for a failure (1).
int ReportFailure(const std::string& what, HRESULT result);
// Prints "tarnreg: <what>" and the usage hint; returns the exit code for bad usage (2).
int ReportUsage(const std::string& what);
