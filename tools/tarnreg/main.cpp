// tarnreg: the registry tool of the POSIX build. It shows and changes the store that the
// RegXxxA functions of our platform layer keep.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Command.h"
#include "Report.h"
#include "PrintableText.h"
#include "ToolOptions.h"

namespace {

void PrintHelp()
{
    std::printf(
        "usage: tarnreg [OPTIONS] COMMAND [ARGUMENTS]\n"
        "       tarnreg --help | --version\n"
        "\n"
        "Shows and changes the registry store of TarnLauncher's Linux build.\n"
        "\n"
        "Options:\n"
        "  --registry FILE  use the store in FILE (created by the first write when missing;\n"
        "                   \":memory:\" is an empty private store) instead of the default\n"
        "                   store: $TARN_REGISTRY, else $XDG_DATA_HOME/tarn/registry.db\n"
        "                   (~/.local/share when unset)\n"
        "  --codepage N     read scripts in code page N: 65001 (UTF-8, the default) or 932\n"
        "  --strict         make warnings about a script fail the command (exit 1)\n"
        "  -h, --help       show this help, or a command's help after its name\n"
        "  --version        show the tool's version\n"
        "Options may stand before or after the command; \"--\" ends them.\n"
        "\n"
        "KEY is a root key name, short or long (HKCR or HKEY_CLASSES_ROOT, HKCU, HKLM, HKU,\n"
        "HKPD, HKCC, HKDD), then subkey names, separated by backslashes; names are\n"
        "case-insensitive. Quote it for the shell: 'HKCR\\CLSID'.\n"
        "\n"
        "Commands:\n");
    // The list comes from Commands(), so a command added there shows up in the help without a
    // change here.
    for (const Command& command : Commands()) std::printf("  %s\n      %s\n", command.usage, command.help);
    std::printf(
        "\n"
        "Exit status: 0 on success; 1 when the registry, a file or a script check refuses (the\n"
        "error goes to stderr with the key, the HRESULT and its meaning, and the store file);\n"
        "2 for a command line that is not understood, a key path among them.\n");
}

// Matches the whole name, case included. The result points into the list that Commands() gives,
// not to a copy, so that list must stay in place while Main uses the command; null when no name
// matches.
const Command* FindCommand(const std::string& name)
{
    for (const Command& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

// Takes its own copy of the words because TakeToolOptions rewrites the list in place.
int Main(std::vector<std::string> args)
{
    ToolOptions options;
    // This has to come first: it leaves the command's name at args[0] wherever the options stood,
    // so "--strict verify" becomes just "verify", and it sets the store and code page before a
    // command runs.
    if (int failure = TakeToolOptions(&args, &options)) return failure;
    if (options.version) {
        std::printf("tarnreg %s\n", TARNREG_VERSION);
        return 0;
    }
    // Only a bare --help ends here; with a command's name it waits for the lookup below.
    if (args.empty() && options.help) {
        PrintHelp();
        return 0;
    }
    if (args.empty()) return ReportUsage("no command given");
    TellOfWaits();
    // Tested before the lookup, so words after "help" are ignored: "help verify" prints the
    // general help.
    if (args[0] == "help") {
        PrintHelp();
        return 0;
    }
    const Command* command = FindCommand(args[0]);
    if (!command) return ReportUsage("unknown command '" + Printable(args[0]) + "'");
    // Asked after the lookup, so --help with an unknown command is still a usage error, and before
    // run, so asking for help never starts the command.
    if (options.help) {
        std::printf("usage: tarnreg [OPTIONS] %s\n\n      %s\n", command->usage, command->help);
        return 0;
    }
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing may end the tool with an abort: a failure it did not foresee is still reported
    // and ends it with the failure status.
    try {
        // argv[0], the program's own name, is dropped here, so Main sees only what the user typed
        // after it.
        return Main(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& failure) {
        return ReportError(std::string("unexpected failure: ") + failure.what());
    } catch (...) {
        return ReportError("unexpected failure");
    }
}
