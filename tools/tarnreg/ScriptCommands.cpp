// register, unregister and check: run a registry script against the store, or only try it,
// and tell script writers what is wrong and where.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"
#include "InputFile.h"
#include "Report.h"
#include "ScriptArguments.h"
#include "ScriptDryRun.h"
#include "ScriptPlace.h"
#include "ScriptText.h"
#include "registrar/RegScriptRunner.h"

namespace {

// Selects the kind of dry run and, for the two actions that write, the direction of the real run.
enum class Action { Check, Register, Unregister };

// Takes the steps that the three commands share: parse the arguments, load the script as text, try
// it, and then run it for real unless the action is Check. A step that fails returns its exit code
// at once, so the real run starts only after everything before it has passed. The command name
// serves messages alone; `action` decides what happens.
int RunScriptCommand(const char* command, Action action, const std::vector<std::string>& args)
{
    ScriptJob job;
    if (int failure = ParseScriptArguments(command, args, &job)) return failure;
    std::string bytes, text, error;
    if (!ReadInputFile(job.path, &bytes, &error)) return ReportError(error);
    if (!TakeScriptText(bytes, &text, &error)) return ReportError(InputName(job.path) + ": " + error);

    DryRun dryRun = action == Action::Unregister ? DryRun::Unregister : action == Action::Register ? DryRun::Register : DryRun::Check;
    // DryRunScript has already printed the reason, so this adds just that the store is unchanged.
    // Warnings under --strict also end here.
    if (int failure = DryRunScript(job, text, dryRun)) {
        if (action != Action::Check) std::fprintf(stderr, "tarnreg: %s: nothing was written\n", command);
        return failure;
    }
    if (action == Action::Check) return 0;

    // The passes of the dry run each used a registrar of their own, so the replacements have to be
    // added again for this one.
    CRegObject registrar;
    if (HRESULT hr = PutReplacements(job, &registrar); FAILED(hr)) return ReportFailure("cannot add a replacement", hr);
    // Must outlive the run: the runner is given its address, and the failure report takes the
    // details from it.
    ScriptDiagnostic found;
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&found);
    HRESULT hr = runner.RunScript(text.c_str(), action == Action::Register);
    // A script that passed the dry run can still fail here, for instance when the store cannot be
    // written.
    if (FAILED(hr)) return ReportScriptFailure(InputName(job.path), text, hr, found);
    return 0;
}

int Register(const std::vector<std::string>& args) { return RunScriptCommand("register", Action::Register, args); }
int Unregister(const std::vector<std::string>& args) { return RunScriptCommand("unregister", Action::Unregister, args); }
int Check(const std::vector<std::string>& args) { return RunScriptCommand("check", Action::Check, args); }

// Joined to the command name as adjacent string literals, hence the leading space.
#define SCRIPT_ARGUMENTS " SCRIPT [--module PATH] [-D NAME=VALUE]..."

const CommandRegistration registerCommand{{
    "register", "register" SCRIPT_ARGUMENTS,
    "Tries SCRIPT (a file, or - for stdin) on a copy of the store and, when its registration\n"
    "      passes there, runs it: creates its keys and writes its values. What only its\n"
    "      unregistration would meet is a warning. --module PATH supplies %Module%,\n"
    "      %Module_Raw% and %APPID% exactly as the server does for its own path; each -D adds a\n"
    "      replacement for %NAME%, inserted as given (no quoting). Errors show the script's line\n"
    "      and column.",
    Register}};

const CommandRegistration unregisterCommand{{
    "unregister", "unregister" SCRIPT_ARGUMENTS,
    "Tries SCRIPT's unregistration on a copy of the store and, when it passes, runs it:\n"
    "      deletes the values it names and each key it names once nothing is left below it,\n"
    "      except what is marked NoRemove. What only its registration would meet is a warning.",
    Unregister}};

const CommandRegistration checkCommand{{
    "check", "check" SCRIPT_ARGUMENTS,
    "A full dry run of SCRIPT: registers and unregisters it against an in-memory copy of the\n"
    "      store and reports the first error of each direction with line and column, then the\n"
    "      warnings. Silent when it passes; the store is never written.",
    Check}};

}  // namespace
