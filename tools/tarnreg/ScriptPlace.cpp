#include "ScriptPlace.h"

#include <algorithm>
#include <cstdio>

#include "PrintableText.h"
#include "Report.h"
#include "ResultMeaning.h"

std::string ScriptPlace(const std::string& file, const std::string& text, size_t offset)
{
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    size_t column = 1;
    for (LPCSTR p = text.c_str() + lineStart, end = text.c_str() + std::min(offset, text.size()); p < end && *p;
         p = CharNextA(p))
        ++column;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

int ReportScriptFailure(const std::string& file, const std::string& text, const std::string& phase, HRESULT result,
                        const ScriptDiagnostic& found)
{
    std::string where = found.Recorded() ? ScriptPlace(file, text, found.offset) : file;
    std::string what = found.Recorded() ? Printable(found.message) : "failed";
    // A refusal of the store names the store, as every registry error of the tool does.
    std::string store = HRESULT_FACILITY(result) == FACILITY_WIN32 ? " (store " + Printable(StoreFileName()) + ")" : "";
    std::fprintf(stderr, "tarnreg: %s: %s%s (%s)%s\n", where.c_str(), phase.empty() ? "" : (phase + ": ").c_str(),
                 what.c_str(), DescribeResult(result).c_str(), store.c_str());
    return kExitFailure;
}
