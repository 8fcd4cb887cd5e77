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
// Server side: tells that client that the record of `clsid` is in place, so that it looks at once.
void ReportPublished(REFCLSID clsid);

// Client side: what arrived on `fd`, a line at a time. Failed: *hr and *text hold the report;
// Published: the server has put a record in place (*text names the class); Closed: the server
// closed its end (or ended) without a report, or said something else; Nothing: no line yet.
enum class StartReport { Nothing, Failed, Published, Closed };
StartReport ReadStartReport(int fd, std::string* buffer, HRESULT* hr, std::string* text);

// The system's text for `hr`, without its line end.
std::string SystemText(HRESULT hr);

// The thread's error object, with `text` as its description, for a failure of the runtime's own.
void SetErrorText(const std::string& text);

}  // namespace tarn::com::activation
