/*
 * Builds the command table while static objects are constructed, keeping it in name order by
 * inserting each command before the first greater name.
 */
#include <algorithm>
#include <cstring>

#include "Command.h"

namespace {

std::vector<Command>& Table()
{
    // A function-local static exists from the first call on, so registrations in other source
    // files can run in any order.
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command)
{
    std::vector<Command>& commands = Table();
    auto at = std::find_if(commands.begin(), commands.end(),
                           [&](const Command& c) { return std::strcmp(c.name, command.name) > 0; });
    commands.insert(at, command);
}

const std::vector<Command>& Commands() { return Table(); }
