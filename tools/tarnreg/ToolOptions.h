// The options that every command takes, before or after the command's name.
#pragma once

#include <string>
#include <vector>

struct ToolOptions {
    bool strict = false;  // warnings about a script fail the command
    bool help = false;
    bool version = false;
    bool registryGiven = false;  // --registry chose the store
};

// Takes --registry FILE, --codepage N, --strict, --help and --version (also as --name=value)
// out of `args`, wherever they stand before a "--"; the value after -D or --module is never
// taken for an option. Sets the store and the code page at once. 0, or the exit code of the
// usage report for an option that is not understood.
int TakeToolOptions(std::vector<std::string>* args, ToolOptions* options);
// What TakeToolOptions found, for the commands.
const ToolOptions& Options();
