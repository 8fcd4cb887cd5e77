// What the script commands (register, unregister, check) take: one SCRIPT, replacements with
// -D NAME=VALUE, and --module PATH for the replacements that the server itself supplies.
#pragma once

#include <string>
#include <vector>

#include "registrar/RegObject.h"

struct ScriptJob {
    struct Replacement {
        std::string name, value;  // in the tool's code page
    };
    std::string path;  // "-" for stdin
    bool hasModule = false;
    std::string modulePath;
    std::vector<Replacement> replacements;  // from -D, in order
};

// SCRIPT, -D NAME=VALUE (or -DNAME=VALUE) and --module PATH in any order. A name given twice,
// in any case and also by --module, is refused. 0 when understood, else the exit code of the
// usage report.
int ParseScriptArguments(const char* command, const std::vector<std::string>& args, ScriptJob* job);
// Adds the job's replacements: for --module "APPID", "Module" and "Module_Raw" exactly as the
// server adds them for its own path, then each -D as it was given.
HRESULT PutReplacements(const ScriptJob& job, CRegObject* registrar);
