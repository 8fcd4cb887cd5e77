// tarnreg: the registry tool of the POSIX build. It shows and changes the store that the
// RegXxxA functions of our platform layer keep.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Command.h"
#include "Report.h"
#include "ScriptCommands.h"

namespace {

void PrintHelp()
{
    std::printf(
        "usage: tarnreg [--registry FILE] [--codepage N] COMMAND [ARGUMENTS]\n"
        "       tarnreg --help\n"
        "\n"
        "Shows and changes the registry store of TarnLauncher's Linux build.\n"
        "\n"
        "Options:\n"
        "  --registry FILE  use the store in FILE (created when missing; \":memory:\" is an\n"
        "                   empty private store) instead of the default store: $TARN_REGISTRY,\n"
        "                   else $XDG_DATA_HOME/tarn/registry.db (~/.local/share when unset)\n"
        "  --codepage N     read scripts in code page N: 65001 (UTF-8, the default) or 932\n"
        "  -h, --help       show this help\n"
        "\n"
        "KEY is a root key name, short or long (HKCR or HKEY_CLASSES_ROOT, HKCU, HKLM, HKU,\n"
        "HKPD, HKCC, HKDD), then subkey names, separated by backslashes; names are\n"
        "case-insensitive. Quote it for the shell: 'HKCR\\CLSID'.\n"
        "\n"
        "Commands:\n");
    for (const Command& command : Commands()) std::printf("  %s\n      %s\n", command.usage, command.help);
    std::printf(
        "\n"
        "Exit status: 0 on success; 1 when the registry refuses an operation (the error goes to\n"
        "stderr with its HRESULT, e.g. 0x80070002 for a key or value that does not exist);\n"
        "2 for a command line that is not understood.\n");
}

const Command* FindCommand(const std::string& name)
{
    for (const Command& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t at = 0;
    while (at < args.size() && args[at].rfind("-", 0) == 0) {
        const std::string& option = args[at];
        if (option == "-h" || option == "--help") {
            PrintHelp();
            return 0;
        }
        int failure = 0;
        if (int taken = TakeCodePageOption(option, at + 1 < args.size() ? &args[at + 1] : nullptr, &failure)) {
            if (failure) return failure;
            at += (size_t)taken;
            continue;
        }
        std::string store;
        if (option == "--registry" && at + 1 < args.size()) {
            store = args[++at];
        } else if (option.rfind("--registry=", 0) == 0) {
            store = option.substr(std::strlen("--registry="));
        } else {
            return ReportUsage("unknown option '" + option + "'");
        }
        if (store.empty()) return ReportUsage("--registry needs a file");
        // The store opens at the first registry call, which is still to come.
        setenv("TARN_REGISTRY", store.c_str(), 1);
        ++at;
    }
    if (at == args.size()) return ReportUsage("no command given");
    if (args[at] == "help") {
        PrintHelp();
        return 0;
    }
    const Command* command = FindCommand(args[at]);
    if (!command) return ReportUsage("unknown command '" + args[at] + "'");
    std::vector<std::string> rest(args.begin() + (long)at + 1, args.end());
    for (const std::string& arg : rest)
        if (arg == "-h" || arg == "--help") {
            std::printf("usage: tarnreg [--registry FILE] %s\n\n%s\n", command->usage, command->help);
            return 0;
        }
    return command->run(rest);
}
