// How a benchmark fails: by throwing, so that the processes and folders of the run are ended on
// the way out, and main prints the failure.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench {

// How long a benchmark waits for a line or an end of one of its processes.
constexpr std::chrono::seconds kBound{60};

[[noreturn]] inline void Fail(const std::string& what) { throw std::runtime_error(what); }

// main's body; a failure is printed and gives exit status 1.
template <class Body>
int Guarded(Body body)
{
    try {
        return body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, failure.what());
        return 1;
    }
}

}  // namespace bench
