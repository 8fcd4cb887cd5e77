#include "ScriptDryRun.h"

#include <cstdio>

#include "InputFile.h"
#include "Report.h"
#include "ScriptPlace.h"
#include "PrintableText.h"
#include "ScriptWarnings.h"
#include "StoreCopy.h"
#include "ToolOptions.h"
#include "registrar/RegScriptRunner.h"

namespace {

enum class Pass { Read, Register, Unregister };

int RunPass(const ScriptJob& job, const std::string& text, Pass pass)
{
    CRegObject registrar;
    if (HRESULT hr = PutReplacements(job, &registrar); FAILED(hr)) return ReportFailure("cannot add a replacement", hr);
    ScriptDiagnostic found;
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&found);
    // The engine reads a NUL as the end of the text, as it does in a resource.
    HRESULT hr = pass == Pass::Read ? runner.ParseScript(text.c_str()) : runner.RunScript(text.c_str(), pass == Pass::Register);
    if (SUCCEEDED(hr) && pass == Pass::Read && text.find('\0') != std::string::npos) {
        found.result = hr = DISP_E_EXCEPTION;
        found.offset = text.find('\0');
        std::snprintf(found.message, sizeof found.message, "a NUL byte ends the script here");
    }
    if (SUCCEEDED(hr)) return 0;
    const char* phase = pass == Pass::Register ? "registration would fail" : pass == Pass::Unregister ? "unregistration would fail" : "";
    return ReportScriptFailure(InputName(job.path), text, phase, hr, found);
}

}  // namespace

int DryRunScript(const ScriptJob& job, const std::string& text, DryRun kind, bool last)
{
    if (int failure = RunPass(job, text, Pass::Read)) return failure;
    std::vector<ScriptWarning> warnings = FindScriptWarnings(job, text);
    for (const ScriptWarning& warning : warnings)
        std::fprintf(stderr, "tarnreg: %s: warning: %s\n", ScriptPlace(InputName(job.path), text, warning.offset).c_str(),
                     Printable(warning.message).c_str());
    if (!warnings.empty() && Options().strict)
        return ReportError(InputName(job.path) + ": --strict makes the warnings failures");
    StoreCopy copy;
    if (copy.Begun()) return ReportStoreFailure("cannot copy the store for a dry run", copy.Begun());
    if (last) copy.KeepCopy();
    if (kind == DryRun::RegisterAndUnregister)
        if (int failure = RunPass(job, text, Pass::Register)) return failure;
    return RunPass(job, text, Pass::Unregister);
}
