/*
 * Reads the arguments of a script command into a ScriptJob and later hands the job's replacements
 * to a registrar. ParseScriptArguments stops at the first argument it cannot accept, reports it as
 * a usage error and returns that exit code. Taken keeps the names unique whichever comes first,
 * --module or -D. PutReplacements counts on the checks made in parsing, such as the length of the
 * module path, and is called anew for each registrar.
 */
#include "ScriptArguments.h"

#include "PrintableText.h"
#include "Report.h"
#include "registration/ModulePath.h"
#include "registration/ModuleReplacements.h"

namespace {

// The names that --module claims. They must match what PutReplacements adds for it, or a clash
// with a -D name goes unnoticed.
const char* const kModuleNames[] = {"APPID", "Module", "Module_Raw"};

// -D text is the terminal's, UTF-8, whatever code page the script is read in.
std::u16string FromUtf8(const std::string& text)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return std::u16string();
    std::u16string wide((size_t)units, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    // Passing -1 as the length makes the count include the terminator: "ab" gives 3 units and is
    // cut to 2.
    wide.resize((size_t)units - 1);
    return wide;
}

// The name that an earlier replacement already uses (the engine matches names without regard
// to case, and only the first would ever be used), or null.
const char* Taken(const ScriptJob& job, const std::string& name)
{
    if (job.hasModule)
        for (const char* moduleName : kModuleNames)
            if (lstrcmpiA(moduleName, name.c_str()) == 0) return moduleName;
    for (const ScriptJob::Replacement& r : job.replacements)
        if (lstrcmpiA(r.name.c_str(), name.c_str()) == 0) return r.name.c_str();
    return nullptr;
}

}  // namespace

int ParseScriptArguments(const char* command, const std::vector<std::string>& args, ScriptJob* job)
{
    const std::string prefix = std::string(command) + ": ";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string definition;
        if (args[i] == "--module") {
            if (i + 1 == args.size() || args[i + 1].empty()) return ReportUsage(prefix + "--module needs a PATH");
            if (job->hasModule) return ReportUsage(prefix + "--module is given twice");
            const std::string& path = args[++i];
            // MAX_PATH is 260 and includes the terminator, for which PutReplacements needs room in
            // widePath.
            if (path.size() >= MAX_PATH) return ReportUsage(prefix + "a module path holds at most 259 bytes");
            // hasModule is still false here, so Taken looks at the earlier -D names alone. A -D
            // that follows is checked against the module names because hasModule is set by then.
            for (const char* name : kModuleNames)
                if (const char* taken = Taken(*job, name))
                    return ReportUsage(prefix + "%" + Printable(taken) + "% is given twice (--module sets it)");
            job->hasModule = true;
            job->modulePath = path;
            continue;
        }
        // The exact "-D" is tested before the prefix form, which would match it too and leave the
        // definition empty.
        if (args[i] == "-D") {
            if (i + 1 == args.size()) return ReportUsage(prefix + "-D needs NAME=VALUE");
            definition = args[++i];
        } else if (args[i].rfind("-D", 0) == 0) {
            definition = args[i].substr(2);
        } else if (args[i] != "-" && args[i].rfind("-", 0) == 0) {
            return ReportUsage(prefix + "unknown option '" + Printable(args[i]) + "'");
        } else if (job->path.empty()) {
            job->path = args[i];
            continue;
        } else {
            return ReportUsage(std::string(command) + " takes one SCRIPT");
        }
        // The first '=' splits the definition: A=b=c sets A to "b=c", and A= gives A an empty
        // value.
        size_t equals = definition.find('=');
        if (equals == 0 || equals == std::string::npos)
            return ReportUsage(prefix + "-D needs NAME=VALUE, not '" + Printable(definition) + "'");
        std::string name = definition.substr(0, equals);
        if (const char* taken = Taken(*job, name))
            return ReportUsage(prefix + "%" + Printable(name) + "% is given twice (first as %" + Printable(taken) + "%)");
        job->replacements.push_back({name, definition.substr(equals + 1)});
    }
    if (job->path.empty()) return ReportUsage(std::string(command) + " needs a SCRIPT (a file, or - for stdin)");
    return 0;
}

HRESULT PutReplacements(const ScriptJob& job, CRegObject* registrar)
{
    if (job.hasModule) {
        HRESULT hr = PutAppIdReplacement(registrar);
        if (FAILED(hr)) return hr;
        OLECHAR widePath[MAX_PATH];
        if (!WidenPath(job.modulePath.c_str(), widePath)) return E_OUTOFMEMORY;
        hr = PutModulePathReplacements(registrar, widePath);
        if (FAILED(hr)) return hr;
    }
    for (const ScriptJob::Replacement& r : job.replacements) {
        HRESULT hr = registrar->PutReplacement(FromUtf8(r.name).c_str(), FromUtf8(r.value).c_str());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
