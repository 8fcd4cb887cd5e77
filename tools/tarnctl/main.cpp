// tarnctl: a client of the Launch server for people, and the worked example of a program that
// uses the Linux COM runtime.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "CallTimeout.h"
#include "Commands.h"
#include "Failure.h"

namespace {

// One row of the command table. main matches name exactly and returns what run returns as the exit
// status; run gets only the arguments after the name.
struct Command {
    const char* name;
    const char* usage;  // after "tarnctl"; null for a command that --help does not list
    const char* help;
    int (*run)(const Arguments& args);
};

// PrintHelp lists the rows in this order. It indents only the first line of help, so the later
// lines carry their own six spaces.
const Command kCommands[] = {
    {"share", "share TEXT",
     "Stores a note holding TEXT into the server's Launcher property, prints 'shared: TEXT' and\n"
     "      'owner: PID', and serves calls to the note until SIGINT (Ctrl-C) or SIGTERM; then\n"
     "      empties Launcher if it still holds this note, and exits 0. When the server is lost it\n"
     "      says so and exits 1.",
     RunShare},
    {"fetch", "fetch",
     "Reads Launcher through IDispatch, asks what it got for Text and Owner by name (those\n"
     "      calls go to the sharing process), and prints 'text: TEXT' and 'owner: PID'.",
     RunFetch},
    {"status", "status [--json]",
     "Lists the processes that export objects, one row each: PID, PROGRAM, STARTED, STATE\n"
     "      (running, or not answering within --timeout), CONNECTIONS (from other processes)\n"
     "      and CLASSES (what it publishes); --json gives the same as one JSON object.",
     RunStatus},
    {"ping", "ping [-n N]",
     "Activates the class, then makes N get_Launcher round trips (default 10000) and prints\n"
     "      the activation time and the median round trip.",
     RunPing},
    {"socket-ping", nullptr, nullptr, RunSocketPing},
};

// The command list comes from kCommands, so a new row with a usage shows up here without further
// changes.
void PrintHelp()
{
    std::printf(
        "usage: tarnctl [--registry FILE] [--runtime DIR] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
        "       tarnctl --help | --version\n"
        "\n"
        "A client of the TarnLauncher server (class TarnLauncher.Launch), which the runtime starts\n"
        "on demand from the registry store and which ends by itself when its last client is gone.\n"
        "\n"
        "Options:\n"
        "  --registry FILE  the registry store: $TARN_REGISTRY, else $XDG_DATA_HOME/tarn/registry.db\n"
        "                   (~/.local/share when unset)\n"
        "  --runtime DIR    the runtime folder, where servers publish their classes:\n"
        "                   $TARN_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tarn, else /tmp/tarn-<uid>\n"
        "  --timeout SECONDS  how long each call waits for its answer (default 10); past it,\n"
        "                   tarnctl names the process that did not answer and exits 1\n"
        "  -h, --help       show this help\n"
        "  --version        show the version\n"
        "A server started on demand uses the same store and folder.\n"
        "\n"
        "Commands:\n");
    for (const Command& command : kCommands)
        if (command.usage) std::printf("  %s\n      %s\n", command.usage, command.help);
    std::printf(
        "\n"
        "Exit status: 0 on success; 1 on a failure, reported on stderr with its HRESULT\n"
        "(e.g. 0x800A0001 Failed to load Orvane, when nothing is shared); 2 for a command line\n"
        "that is not understood.\n");
}

// The server inherits our environment: relative paths would mean something else in its folder.
bool SetAbsolute(const char* variable, const std::string& path)
{
    // Run from /home/u, "reg.db" becomes "/home/u/reg.db", while ":memory:" and paths that start
    // with '/' stay as they are. An empty path would turn into the current folder, so main does
    // not pass one.
    std::string absolute = path;
    if (path != ":memory:" && path[0] != '/') {
        char folder[PATH_MAX];
        if (!getcwd(folder, sizeof folder)) return false;
        absolute = std::string(folder) + "/" + path;
    }
    return setenv(variable, absolute.c_str(), 1) == 0;
}

// "--name VALUE" or "--name=VALUE"; returns how many arguments it took, 0 when it is not `name`.
int TakeValue(const Arguments& args, size_t at, const char* name, std::string* value)
{
    const std::string& arg = args[at];
    size_t length = std::strlen(name);
    // A prefix test only: "--runtimes" passes it for "--runtime" and is turned down below, because
    // the character after the name is not '='.
    if (arg.compare(0, length, name) != 0) return 0;
    if (arg.size() == length) {
        // The option matched but nothing follows it. -1 is not 0, so main tries no other name and
        // reports the missing value.
        if (at + 1 == args.size()) return -1;
        *value = args[at + 1];
        return 2;
    }
    if (arg[length] != '=') return 0;
    *value = arg.substr(length + 1);
    return 1;
}

}  // namespace

// Reads the options in front of the command, hands the two paths on through the environment,
// checks the timeout and then runs the command. Mistakes are reported in that order, so an unknown
// option is named before a missing command.
int main(int argc, char** argv)
{
    Arguments args(argv + 1, argv + argc);
    std::string registry, runtime, timeout;
    size_t at = 0;
    // Stops at the first argument without a leading '-'. In "--timeout 5 ping -n 3", at goes from
    // 0 to 2, and "-n 3" is left for the command to read.
    while (at < args.size() && args[at].rfind("-", 0) == 0) {
        const std::string& option = args[at];
        if (option == "-h" || option == "--help") {
            PrintHelp();
            return 0;
        }
        if (option == "--version") {
            std::printf("tarnctl 1.0.0.1 (TarnLauncher)\n");
            return 0;
        }
        std::string value;
        // Stays on registry unless one of the later names matches, so target always belongs to the
        // option that was taken.
        std::string* target = &registry;
        int taken = TakeValue(args, at, "--registry", &value);
        if (!taken && (taken = TakeValue(args, at, "--runtime", &value))) target = &runtime;
        if (!taken && (taken = TakeValue(args, at, "--timeout", &value))) target = &timeout;
        if (!taken) return FailUsage("unknown option '" + option + "'");
        // "--timeout=" is reported as "--timeout"; without an '=' the whole option is kept. When
        // an option is repeated, the last value wins.
        if (taken < 0 || value.empty()) return FailUsage(option.substr(0, option.find('=')) + " needs a value");
        *target = value;
        at += static_cast<size_t>(taken);
    }
    // Both are read when the runtime first needs them, which is still to come.
    for (auto [variable, value] : {std::pair{"TARN_REGISTRY", &registry}, std::pair{"TARN_RUNTIME_DIR", &runtime}}) {
        // The command line goes before the environment, and a value from the environment is made
        // absolute as well. With neither, the variable is left alone and the runtime's own default
        // applies.
        if (value->empty()) value->assign(std::getenv(variable) ? std::getenv(variable) : "");
        if (!value->empty() && !SetAbsolute(variable, *value))
            return Fail(std::string("setting ") + variable, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    unsigned seconds = kDefaultTimeoutSeconds;
    if (!timeout.empty()) {
        char* end = nullptr;
        unsigned long value = std::strtoul(timeout.c_str(), &end, 10);
        // strtoul accepts a minus sign and wraps the number round, hence the test of the first
        // character. *end turns down "5s" and "1.5", and a number too large for strtoul comes back
        // as its maximum, which is over 86400.
        if (timeout[0] == '-' || *end || value < 1 || value > 86400)
            return FailUsage("--timeout needs a whole number of seconds from 1 to 86400, not '" + timeout + "'");
        seconds = static_cast<unsigned>(value);
    }
    if (at == args.size()) return FailUsage("no command given");
    // Without the command's own name, so that args[0] in a command is its first argument.
    Arguments rest(args.begin() + static_cast<long>(at) + 1, args.end());
    for (const Command& command : kCommands) {
        if (args[at] != command.name) continue;
        // Help is looked for in any position and before the command runs: "share --help" prints
        // the usage and activates nothing. A command without a usage gets these arguments like any
        // others.
        for (const std::string& arg : rest)
            if (command.usage && (arg == "-h" || arg == "--help")) {
                std::printf("usage: tarnctl [--registry FILE] [--runtime DIR] [--timeout SECONDS] %s\n\n      %s\n",
                            command.usage,
                            command.help);
                return 0;
            }
        // Lives until run has returned, so it spans the whole command.
        CallTimeout bounded(seconds);
        return command.run(rest);
    }
    return FailUsage("unknown command '" + args[at] + "'");
}
