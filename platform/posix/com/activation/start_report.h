// What a server started for a client says back to it: why it could not publish. The exit
// status keeps 8 bits, too few for an HRESULT and its reason, so the client hands the server
// one end of a socket pair for it.
#pragma once

#include <string>

#include "base/types.h"

namespace tarn::com::activation {

// Where the server finds its end: this descriptor, named by this variable.
constexpr int kStartReportDescriptor = 3;
constexpr char kStartReportVariable[] = "TARN_START_REPORT";

// Server side: tells the client that started this process why `hr`; nothing when no client
// started it, or it has gone.
void ReportStartFailure(HRESULT hr, const std::string& text);

// Client side: what arrived on `fd`. Failed: *hr and *text hold the report; Closed: the server
// closed its end (or ended) without one; Nothing: the report has not come (yet).
enum class StartReport { Nothing, Failed, Closed };
StartReport ReadStartReport(int fd, std::string* buffer, HRESULT* hr, std::string* text);

// The system's text for `hr`, without its line end.
std::string SystemText(HRESULT hr);

// The thread's error object, with `text` as its description, for a failure of the runtime's own.
void SetErrorText(const std::string& text);

}  // namespace tarn::com::activation
