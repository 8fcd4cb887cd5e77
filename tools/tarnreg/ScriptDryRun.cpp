/*
 * Tries a script on a copy of the store and turns the outcomes into an exit code. RunPass makes
 * one pass with its own registrar and runner and returns an Outcome without printing it, so that
 * DryRunScript can decide whether a failure is an error or a warning. A failure in the direction
 * asked for is an error; for register and unregister, one in the opposite direction is a warning.
 * The StoreCopy has to stay in scope through the passes, which are not handed it.
 */
#include "ScriptDryRun.h"

#include <cstdio>

#include "InputFile.h"
#include "PrintableText.h"
#include "Report.h"
#include "ScriptPlace.h"
#include "ScriptTokenList.h"
#include "ScriptWarnings.h"
#include "StoreCopy.h"
#include "ToolOptions.h"
#include "registrar/RegScriptRunner.h"

namespace {

enum class Pass { Read, Register, Unregister };

struct Outcome {
    HRESULT result = S_OK;
    ScriptDiagnostic found;
};

// A script that ends inside a block is the writer's open brace, not the end of the file.
void PlaceAtOpenBrace(const ScriptJob& job, const std::string& text, ScriptDiagnostic* found)
{
    ScriptTokenList list;
    // Applies when the failure was placed at or past the end of the text; an error inside the text
    // keeps its own place. If the tokens cannot be read or no brace is open, the diagnostic stays
    // as it was.
    if (!found->Recorded() || found->offset < text.size() || !ReadScriptTokens(job, text, &list)) return;
    size_t open = UnclosedBrace(list);
    if (open == std::string::npos) return;
    // The old message is copied first because snprintf must not read from the buffer it writes. A
    // result that is too long is cut to fit.
    std::string message = "this '{' is never closed: ";
    message += found->message;
    found->offset = open;
    std::snprintf(found->message, sizeof found->message, "%s", message.c_str());
}

Outcome RunPass(const ScriptJob& job, const std::string& text, Pass pass)
{
    Outcome outcome;
    CRegObject registrar;
    // The script has not been run yet, so there is a message to give but no offset.
    if (HRESULT hr = PutReplacements(job, &registrar); FAILED(hr)) {
        outcome.result = hr;
        std::snprintf(outcome.found.message, sizeof outcome.found.message, "cannot add a replacement");
        return outcome;
    }
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&outcome.found);
    // The engine reads a NUL as the end of the text, as it does in a resource.
    outcome.result = pass == Pass::Read ? runner.ParseScript(text.c_str()) : runner.RunScript(text.c_str(), pass == Pass::Register);
    if (FAILED(outcome.result)) PlaceAtOpenBrace(job, text, &outcome.found);
    return outcome;
}

// The same result at the same place counts as one failure, even if the messages differ.
bool SameFailure(const Outcome& a, const Outcome& b)
{
    return a.result == b.result && a.found.Recorded() == b.found.Recorded() && a.found.offset == b.found.offset;
}

// "the unregistration of this script would fail at 12:4: <reason>", and its line.
void WarnOfOtherDirection(const std::string& file, const std::string& text, const char* what, const Outcome& outcome)
{
    std::string at = outcome.found.Recorded() ? " at " + ScriptLineColumn(text, outcome.found.offset) : "";
    std::fprintf(stderr, "tarnreg: %s: warning: %s%s: %s\n%s", file.c_str(), what, at.c_str(),
                 DescribeScriptFailure(outcome.result, outcome.found).c_str(),
                 outcome.found.Recorded() ? ScriptExcerpt(text, outcome.found.offset).c_str() : "");
}

// check names the direction that fails, unless both fail alike (a script that does not read).
void ReportCheckFailure(const std::string& file, const std::string& text, const char* direction, const Outcome& outcome)
{
    // Without a recorded place there is no line to quote, so the direction and the reason have to
    // do.
    if (!outcome.found.Recorded()) {
        std::fprintf(stderr, "tarnreg: %s: the %s fails: %s\n", file.c_str(), direction,
                     DescribeScriptFailure(outcome.result, outcome.found).c_str());
        return;
    }
    std::fprintf(stderr, "tarnreg: %s: %s; the %s fails here\n%s", ScriptPlace(file, text, outcome.found.offset).c_str(),
                 DescribeScriptFailure(outcome.result, outcome.found).c_str(), direction,
                 ScriptExcerpt(text, outcome.found.offset).c_str());
}

}  // namespace

int DryRunScript(const ScriptJob& job, const std::string& text, DryRun kind)
{
    const std::string file = InputName(job.path);
    StoreCopy copy;
    if (copy.Begun()) return ReportStoreFailure("cannot copy the store for a dry run", copy.Begun());
    if (kind == DryRun::Check) copy.KeepCopy();

    // The engine's own verdict on the command's direction decides.
    Outcome registration, unregistration;
    // The direction asked for runs first, so the other pass cannot influence its verdict. Nothing
    // here resets the copy between the two passes.
    if (kind == DryRun::Unregister) {
        unregistration = RunPass(job, text, Pass::Unregister);
        if (FAILED(unregistration.result)) return ReportScriptFailure(file, text, unregistration.result, unregistration.found);
        registration = RunPass(job, text, Pass::Register);
    } else {
        registration = RunPass(job, text, Pass::Register);
        // Check goes on after a failed registration, so that one run can report both directions.
        if (FAILED(registration.result) && kind == DryRun::Register)
            return ReportScriptFailure(file, text, registration.result, registration.found);
        unregistration = RunPass(job, text, Pass::Unregister);
    }
    if (kind == DryRun::Check && (FAILED(registration.result) || FAILED(unregistration.result))) {
        // If both passes stop at offset 40 with the same result, that is reported once and no
        // direction is named. Failures at 40 and 90 are reported separately, each with its
        // direction.
        if (FAILED(registration.result) && FAILED(unregistration.result) && SameFailure(registration, unregistration))
            return ReportScriptFailure(file, text, registration.result, registration.found);
        if (FAILED(registration.result)) ReportCheckFailure(file, text, "registration", registration);
        if (FAILED(unregistration.result)) ReportCheckFailure(file, text, "unregistration", unregistration);
        return kExitFailure;
    }

    // Check gets here only when both directions passed, so the next two warnings concern register
    // and unregister alone.
    size_t warnings = 0;
    if (kind == DryRun::Register && FAILED(unregistration.result)) {
        WarnOfOtherDirection(file, text, "the unregistration of this script would fail", unregistration);
        ++warnings;
    }
    if (kind == DryRun::Unregister && FAILED(registration.result)) {
        WarnOfOtherDirection(file, text, "the registration of this script would fail", registration);
        ++warnings;
    }
    // A reading of the whole text, stricter than either run: it parses what a run skips.
    Outcome read = RunPass(job, text, Pass::Read);
    if (FAILED(read.result)) {
        WarnOfOtherDirection(file, text, "a read-through of the whole script (which neither run makes) stops", read);
        ++warnings;
    }
    for (const ScriptWarning& warning : FindScriptWarnings(job, text)) {
        ReportScriptWarning(file, text, warning.offset, Printable(warning.message));
        ++warnings;
    }
    // The warnings have been printed by now. The non-zero exit code also keeps register and
    // unregister from writing, since their caller stops on it.
    if (warnings && Options().strict) return ReportError(file + ": --strict makes the warnings failures");
    return 0;
}
