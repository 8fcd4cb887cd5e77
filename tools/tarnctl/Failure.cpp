/*
 * Turns failures into stderr lines and exit statuses. Fail takes its details from the thread's
 * error object, FailDispatch from the exception record of a late-bound call; both print through
 * Report, which falls back on Meaning when there is no description. FailUsage prints its own
 * message and returns a different status. Since each returns its status, a command can report and
 * leave in one statement.
 */
#include "Failure.h"

#include <cstdio>

#include "CallTimeout.h"
#include "PeerText.h"
#include "Text.h"
#include "platform/owners.h"

namespace {

void Report(const std::string& what, HRESULT result, const std::string& description, const std::string& source)
{
    // An error object's texts may come from another process.
    std::string meaning = description.empty() ? Meaning(result) : ShowPeerText(description).text;
    std::fprintf(stderr, "tarnctl: %s: 0x%08X %s", what.c_str(), static_cast<unsigned>(result), meaning.c_str());
    if (!source.empty()) std::fprintf(stderr, " (source: %s)", ShowPeerText(source).text.c_str());
    std::fputc('\n', stderr);
}

}  // namespace

std::string Meaning(HRESULT result)
{
    LPSTR text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast and
    // the LocalFree below; IGNORE_INSERTS keeps it from looking for arguments that are not passed.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0 || !text) return "(the system has no text for this code)";
    std::string meaning(text, length);
    LocalFree(text);
    while (!meaning.empty() && (meaning.back() == '\n' || meaning.back() == '\r' || meaning.back() == ' '))
        meaning.pop_back();
    return meaning;
}

int Fail(const std::string& what, HRESULT result)
{
    // What the failed call left on this thread says more than the code's general meaning.
    tarn::ComRef<IErrorInfo> info;
    std::string description, source;
    // GetErrorInfo also clears the thread's error object, so its texts can be fetched just once
    // per failure.
    if (GetErrorInfo(0, info.Receive()) == S_OK && info) {
        tarn::Bstr text;
        if (SUCCEEDED(info->GetDescription(text.Receive()))) description = ToNarrow(text.Get());
        if (SUCCEEDED(info->GetSource(text.Receive()))) source = ToNarrow(text.Get());
    }
    Report(what, result, description, source);
    ExplainUnanswered(result);
    return kFailed;
}

int FailDispatch(const std::string& what, HRESULT result, const EXCEPINFO& exception)
{
    if (result != DISP_E_EXCEPTION) return Fail(what, result);
    // A record without an scode is reported as DISP_E_EXCEPTION itself.
    HRESULT code = exception.scode ? exception.scode : result;
    Report(what, code, ToNarrow(exception.bstrDescription), ToNarrow(exception.bstrSource));
    return kFailed;
}

int FailUsage(const std::string& problem)
{
    std::fprintf(stderr, "tarnctl: %s\nTry 'tarnctl --help'.\n", problem.c_str());
    return kUsage;
}
