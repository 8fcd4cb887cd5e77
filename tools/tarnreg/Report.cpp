#include "Report.h"

#include <cstdio>

int ReportFailure(const std::string& what, HRESULT result)
{
    std::fprintf(stderr, "tarnreg: %s: error 0x%08X\n", what.c_str(), (unsigned)result);
    return 1;
}

int ReportUsage(const std::string& what)
{
    std::fprintf(stderr, "tarnreg: %s\nTry 'tarnreg --help'.\n", what.c_str());
    return 2;
}
