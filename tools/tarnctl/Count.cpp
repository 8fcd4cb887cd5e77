/*
 * Parses the ping commands' -n option; a repeated option overwrites the earlier value, and without
 * one the caller's *count stays as it was.
 */
#include <cerrno>
#include <cstdlib>

#include "Commands.h"
#include "Failure.h"

int TakeCount(const Arguments& args, unsigned* count)
{
    for (size_t at = 0; at < args.size(); ++at) {
        if (args[at] != "-n") return FailUsage("unknown argument '" + args[at] + "'");
        if (at + 1 == args.size()) return FailUsage("-n needs a number");
        const std::string& text = args[++at];
        char* end = nullptr;
        // strtoul sets errno on overflow but never clears it, so a stale error would reject a good
        // number.
        errno = 0;
        unsigned long value = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || text[0] == '-' || *end || errno || value < 1 || value > 10000000)
            return FailUsage("-n needs a whole number from 1 to 10000000, not '" + text + "'");
        *count = static_cast<unsigned>(value);
    }
    return 0;
}
