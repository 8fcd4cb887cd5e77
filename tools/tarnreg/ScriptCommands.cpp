// register, unregister and check: run a registry script against the store, or read it
// through, and tell script writers what is wrong and where.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Report.h"
#include "ScriptCommands.h"
#include "platform/system.h"
#include "registrar/RegObject.h"
#include "registrar/RegScriptRunner.h"

namespace {

struct Replacement {
    std::u16string name, value;
};

struct ScriptJob {
    std::string path;
    std::vector<Replacement> replacements;
};

std::u16string FromUtf8(const std::string& text)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::u16string wide(units > 0 ? units : 1, u'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    wide.resize(wide.size() - 1);
    return wide;
}

// SCRIPT and -D NAME=VALUE (or -DNAME=VALUE) in any order; 0 when understood, else the
// exit code of the usage report.
int ParseArguments(const char* command, const std::vector<std::string>& args, ScriptJob* job)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string definition;
        if (args[i] == "-D") {
            if (i + 1 == args.size()) return ReportUsage(std::string(command) + ": -D needs NAME=VALUE");
            definition = args[++i];
        } else if (args[i].rfind("-D", 0) == 0) {
            definition = args[i].substr(2);
        } else if (args[i] != "-" && args[i].rfind("-", 0) == 0) {
            return ReportUsage(std::string(command) + ": unknown option '" + args[i] + "'");
        } else if (job->path.empty()) {
            job->path = args[i];
            continue;
        } else {
            return ReportUsage(std::string(command) + " takes one SCRIPT");
        }
        size_t equals = definition.find('=');
        if (equals == 0 || equals == std::string::npos)
            return ReportUsage(std::string(command) + ": -D needs NAME=VALUE, not '" + definition + "'");
        job->replacements.push_back({FromUtf8(definition.substr(0, equals)), FromUtf8(definition.substr(equals + 1))});
    }
    if (job->path.empty()) return ReportUsage(std::string(command) + " needs a SCRIPT (a file, or - for stdin)");
    return 0;
}

bool ReadScript(const std::string& path, std::string* text)
{
    if (path == "-") {
        text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Words for the results a run can end with.
std::string Meaning(HRESULT result)
{
    switch ((uint32_t)result) {
    case 0x80020009: return "the script is not well formed";
    case 0x80004005: return "unspecified failure";
    case 0x8007000E: return "out of memory";
    case 0x80020005: return "type mismatch: not a number";
    case 0x8002000A: return "the number is out of range";
    }
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
        char text[256] = {};
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      HRESULT_CODE(result), 0, text, sizeof text, nullptr);
        while (length && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
            text[--length] = 0;
        if (length) return text;
    }
    return "unknown failure";
}

// Line and column (both from 1, columns in characters of the code page) of a byte offset.
void LineAndColumn(const std::string& text, size_t offset, size_t* line, size_t* column)
{
    *line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++*line;
            lineStart = i + 1;
        }
    *column = 1;
    for (LPCSTR p = text.c_str() + lineStart, end = text.c_str() + offset; p < end && *p; p = CharNextA(p)) ++*column;
}

int ReportScriptFailure(const ScriptJob& job, const std::string& text, HRESULT result, const ScriptDiagnostic& found)
{
    std::string where = job.path == "-" ? "<stdin>" : job.path;
    if (found.Recorded()) {
        size_t line, column;
        LineAndColumn(text, found.offset, &line, &column);
        where += ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    std::fprintf(stderr, "tarnreg: %s: %s (0x%08X: %s)\n", where.c_str(), found.Recorded() ? found.message : "failed",
                 (unsigned)result, Meaning(result).c_str());
    return 1;
}

int RunScriptCommand(const char* command, const std::vector<std::string>& args)
{
    ScriptJob job;
    if (int failure = ParseArguments(command, args, &job)) return failure;
    std::string text;
    if (!ReadScript(job.path, &text)) return ReportFailure("cannot read " + job.path, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    CRegObject registrar;
    for (const Replacement& r : job.replacements)
        if (HRESULT hr = registrar.PutReplacement(r.name.c_str(), r.value.c_str()); FAILED(hr))
            return ReportFailure(std::string(command) + ": cannot add a replacement", hr);
    ScriptDiagnostic found;
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&found);
    // The engine reads a NUL as the end of the text, as it does in a resource.
    HRESULT hr;
    if (std::strcmp(command, "check") != 0) {
        hr = runner.RunScript(text.c_str(), std::strcmp(command, "register") == 0);
    } else {
        hr = runner.ParseScript(text.c_str());
        size_t nul = text.find('\0');
        if (SUCCEEDED(hr) && nul != std::string::npos) {
            found.result = hr = DISP_E_EXCEPTION;
            found.offset = nul;
            std::snprintf(found.message, sizeof found.message, "a NUL byte ends the script here");
        }
    }
    if (FAILED(hr)) return ReportScriptFailure(job, text, hr, found);
    return 0;
}

int Register(const std::vector<std::string>& args) { return RunScriptCommand("register", args); }
int Unregister(const std::vector<std::string>& args) { return RunScriptCommand("unregister", args); }
int Check(const std::vector<std::string>& args) { return RunScriptCommand("check", args); }

const CommandRegistration registerCommand{{
    "register", "register SCRIPT [-D NAME=VALUE]...",
    "Runs the registry script SCRIPT (a file, or - for stdin) as a registration: creates its\n"
    "      keys and writes its values. Each -D adds a replacement for %NAME% in the script, in\n"
    "      order. On failure the failing root block is undone and the error is shown with the\n"
    "      script's line and column.",
    Register}};

const CommandRegistration unregisterCommand{{
    "unregister", "unregister SCRIPT [-D NAME=VALUE]...",
    "Runs SCRIPT as an unregistration: deletes the values it names and each key it names\n"
    "      once nothing is left below it, except what is marked NoRemove.",
    Unregister}};

const CommandRegistration checkCommand{{
    "check", "check SCRIPT [-D NAME=VALUE]...",
    "Reads SCRIPT through without touching the registry and reports its first error with\n"
    "      line and column (also a value that registration would refuse); silent when it is\n"
    "      well formed.",
    Check}};

}  // namespace

int TakeCodePageOption(const std::string& option, const std::string* value, int* failure)
{
    std::string number;
    int taken;
    if (option == "--codepage") {
        if (!value) {
            *failure = ReportUsage("--codepage needs a code page number (65001 or 932)");
            return 1;
        }
        number = *value;
        taken = 2;
    } else if (option.rfind("--codepage=", 0) == 0) {
        number = option.substr(std::strlen("--codepage="));
        taken = 1;
    } else {
        return 0;
    }
    UINT codePage = number == "65001" ? 65001 : number == "932" ? 932 : 0;
    // Characters are stepped in the process's code page and converted in the thread's: the
    // tool is one thread, so both are set.
    if (!codePage || !tarn::SetAnsiCodePage(codePage) || !tarn::SetThreadCodePage(codePage))
        *failure = ReportUsage("code page '" + number + "' is not served (65001 or 932)");
    return taken;
}
