#include "ToolOptions.h"

#include <cstdlib>

#include "PrintableText.h"
#include "Report.h"
#include "platform/system.h"

namespace {

ToolOptions g_options;

int SetCodePage(const std::string& number)
{
    UINT codePage = number == "65001" ? 65001 : number == "932" ? 932 : 0;
    // Characters are stepped in the process's code page and converted in the thread's: the
    // tool is one thread, so both are set.
    if (!codePage || !tarn::SetAnsiCodePage(codePage) || !tarn::SetThreadCodePage(codePage))
        return ReportUsage("code page '" + Printable(number) + "' is not served (65001 or 932)");
    return 0;
}

int SetStore(const std::string& file)
{
    if (file.empty()) return ReportUsage("--registry needs a file");
    // The store opens at the first registry call, which is still to come.
    setenv("TARN_REGISTRY", file.c_str(), 1);
    return 0;
}

// An option with a value, as "--name VALUE" or "--name=VALUE"; the value goes to *value.
// 0 when `args[*at]` is not this option; -1 when its value is missing.
int TakeValue(const std::vector<std::string>& args, size_t at, const std::string& name, std::string* value)
{
    const std::string& arg = args[at];
    if (arg.rfind(name + "=", 0) == 0) {
        *value = arg.substr(name.size() + 1);
        return 1;
    }
    if (arg != name) return 0;
    if (at + 1 == args.size()) return -1;
    *value = args[at + 1];
    return 2;
}

}  // namespace

const ToolOptions& Options() { return g_options; }

int TakeToolOptions(std::vector<std::string>* args, ToolOptions* options)
{
    std::vector<std::string> rest;
    for (size_t at = 0; at < args->size();) {
        const std::string& arg = (*args)[at];
        if (arg == "--") {
            rest.insert(rest.end(), args->begin() + (long)at + 1, args->end());
            break;
        }
        if (arg == "-D" || arg == "--module") {
            rest.push_back(arg);
            if (at + 1 < args->size()) rest.push_back((*args)[at + 1]);
            at += 2;
            continue;
        }
        if (arg == "--strict" || arg == "--help" || arg == "-h" || arg == "--version") {
            bool& flag = arg == "--strict" ? options->strict : arg == "--version" ? options->version : options->help;
            flag = true;
            ++at;
            continue;
        }
        std::string value;
        int taken = TakeValue(*args, at, "--codepage", &value);
        if (taken < 0) return ReportUsage("--codepage needs a code page number (65001 or 932)");
        if (taken > 0) {
            if (int failure = SetCodePage(value)) return failure;
            at += (size_t)taken;
            continue;
        }
        taken = TakeValue(*args, at, "--registry", &value);
        if (taken < 0) return ReportUsage("--registry needs a file");
        if (taken > 0) {
            options->registryGiven = true;
            if (int failure = SetStore(value)) return failure;
            at += (size_t)taken;
            continue;
        }
        rest.push_back(arg);
        ++at;
    }
    *args = rest;
    g_options = *options;
    return 0;
}
