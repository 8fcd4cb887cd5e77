// The commands of tarnreg. Each command file adds itself with one line:
//     static const CommandRegistration registered{{"name", "name ARGS", "What it does.", Run}};
#pragma once

#include <string>
#include <vector>

struct Command {
    const char* name;
    const char* usage;  // the command line after "tarnreg", e.g. "export [KEY]"
    const char* help;   // what it does, one or more sentences
    // Runs with the arguments after the command name; returns the process's exit code.
    int (*run)(const std::vector<std::string>& args);
};

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

// Every registered command, in name order.
const std::vector<Command>& Commands();
