/*
 * Carries one-line reports over the socket between a started server and its client, and turns
 * HRESULTs into text and thread error objects. A report is "0x", eight hex digits, a space and
 * text, ended by a newline; S_OK stands for published, a failure code for not published. The
 * client must pass the same buffer from call to call, because it holds partial lines and reports
 * not yet handed out.
 */
#include "com/activation/start_report.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/guid_text.h"
#include "com/com.h"
#include "process/process.h"
#include "text/text.h"

namespace tarn::com::activation {
namespace {

// Bounds what a client reads from a server, which is input like any peer's.
constexpr size_t kMaxReport = 1024;

// The end the client gave us, taken once; -1 when none.
int ReportDescriptor()
{
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] {
        const char* named = getenv(kStartReportVariable);
        if (!named || std::strtol(named, nullptr, 10) != kStartReportDescriptor) return;
        // Removed so that a process started from here later does not inherit it and take its own
        // descriptor 3 for a report socket.
        unsetenv(kStartReportVariable);
        struct stat about {};
        if (fstat(kStartReportDescriptor, &about) != 0 || !S_ISSOCK(about.st_mode)) return;
        fd = kStartReportDescriptor;
    });
    return fd;
}

void SendReport(HRESULT hr, const std::string& text)
{
    const int fd = ReportDescriptor();
    if (fd < 0) return;
    char head[16];
    snprintf(head, sizeof head, "0x%08X ", (unsigned)hr);
    std::string report = head + text;
    // A newline ends a report, so one inside the text would split it in two.
    for (char& c : report)
        if (c == '\n') c = ' ';
    // Leaves room for the newline: the longest report is 1024 bytes with it.
    if (report.size() > kMaxReport - 1) report.resize(kMaxReport - 1);
    report += '\n';
    // A client that has gone must not end us with a SIGPIPE, nor a full buffer block us.
    (void)!send(fd, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void ReportStartFailure(HRESULT hr, const std::string& text) { SendReport(hr, text); }

void ReportPublished(REFCLSID clsid) { SendReport(S_OK, GuidText(clsid)); }

StartReport ReadStartReport(int fd, std::string* buffer, HRESULT* hr, std::string* text)
{
    char bytes[256];
    for (;;) {
        size_t end = buffer->find('\n');
        // A line already buffered is handled before the socket is read, so two reports that arrive
        // together come out in two calls. Once 1024 bytes hold no newline, reading stops and what
        // is there is taken as the line.
        if (end == std::string::npos && buffer->size() < kMaxReport) {
            ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return StartReport::Nothing;
            if (got <= 0) return StartReport::Closed;
            buffer->append(bytes, (size_t)got);
            continue;
        }
        if (end == std::string::npos) end = buffer->size();
        const std::string line = buffer->substr(0, end);
        buffer->erase(0, std::min(end + 1, buffer->size()));
        char* after = nullptr;
        // Eleven characters are the shortest head: "0x80070005 " gives 0x80070005 and leaves
        // `after` on the space. A shorter line leaves `after` null and counts as Closed.
        unsigned long code = line.size() >= 11 ? std::strtoul(line.c_str(), &after, 16) : 0;
        if (!after || *after != ' ') return StartReport::Closed;
        text->assign(after + 1);
        if (code == (unsigned long)S_OK) return StartReport::Published;
        // Only a failure counts beside it: a report that says anything else is not one.
        if (!FAILED((HRESULT)code)) return StartReport::Closed;
        *hr = (HRESULT)code;
        return StartReport::Failed;
    }
}

std::string SystemText(HRESULT hr)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, (DWORD)hr, 0, (LPSTR)&text, 0, nullptr);
    std::string meaning = length && text ? std::string(text, length) : "";
    if (text) LocalFree(text);
    while (!meaning.empty() && (meaning.back() == '\n' || meaning.back() == '\r' || meaning.back() == ' '))
        meaning.pop_back();
    char code[16];
    snprintf(code, sizeof code, "0x%08X", (unsigned)hr);
    return meaning.empty() ? code : meaning;
}

void SetErrorText(const std::string& text)
{
    ICreateErrorInfo* builder = nullptr;
    if (FAILED(CreateErrorInfo(&builder))) return;
    // Length -1 counts the terminator too, so the description handed over below is terminated.
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units > 0) {
        std::basic_string<OLECHAR> wide((size_t)units, 0);
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
        builder->SetDescription(wide.data());
    }
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(builder->QueryInterface(IID_IErrorInfo, (void**)&info))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    builder->Release();
}

}  // namespace tarn::com::activation
