// How tarnctl reports a failure: the HRESULT as 0x%08X with its meaning, on stderr, and a
// non-zero exit status.
#pragma once

#include <string>

#include "platform/system.h"

// The exit status of a command that failed, and of one whose command line is not understood.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The system's text for `result`, without its line end; a fixed text when the system has none.
std::string Meaning(HRESULT result);

// "tarnctl: WHAT: 0x80004005 Unspecified error", then the thread's error object (from
// GetErrorInfo) when there is one. Returns kFailed.
int Fail(const std::string& what, HRESULT result);

// For a late-bound call: the exception record's description, source and code when the call
// gave DISP_E_EXCEPTION, else as Fail. Returns kFailed.
int FailDispatch(const std::string& what, HRESULT result, const EXCEPINFO& exception);

int FailUsage(const std::string& problem);
