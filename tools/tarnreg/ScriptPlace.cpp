/*
 * Turns a byte offset in a script into what a person reads: a line and column, the line itself
 * with a caret, and whole error or warning reports on stderr. The line is found by scanning the
 * text from its beginning each time, so no state is kept between calls. Both report functions pass
 * one offset to the place and to the excerpt, which is why the printed position and the caret
 * agree. An offset past the end counts as the end of the text.
 */
#include "ScriptPlace.h"

#include <algorithm>
#include <cstdio>

#include "PrintableText.h"
#include "Report.h"
#include "ResultMeaning.h"

namespace {

size_t LineStart(const std::string& text, size_t offset, size_t* line)
{
    size_t start = 0;
    *line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++*line;
            start = i + 1;
        }
    return start;
}

// Steps with CharNextA, so a multibyte character counts once. A NUL stops the count even before
// `end`.
size_t Characters(LPCSTR from, LPCSTR end)
{
    size_t count = 0;
    for (LPCSTR p = from; p < end && *p; p = CharNextA(p)) ++count;
    return count;
}

// As Printable shows it, but with its tabs, so that a caret lines up under the text.
std::string ShownKeepingTabs(const std::string& part)
{
    std::string shown;
    size_t from = 0;
    for (size_t tab; (tab = part.find('\t', from)) != std::string::npos; from = tab + 1)
        shown += Printable(part.substr(from, tab - from)) + '\t';
    return shown + Printable(part.substr(from));
}

}  // namespace

std::string ScriptLineColumn(const std::string& text, size_t offset)
{
    size_t line;
    size_t start = LineStart(text, offset, &line);
    size_t column = 1 + Characters(text.c_str() + start, text.c_str() + std::min(offset, text.size()));
    return std::to_string(line) + ":" + std::to_string(column);
}

std::string ScriptPlace(const std::string& file, const std::string& text, size_t offset)
{
    return file + ":" + ScriptLineColumn(text, offset);
}

std::string ScriptExcerpt(const std::string& text, size_t offset)
{
    size_t line;
    offset = std::min(offset, text.size());
    size_t start = LineStart(text, offset, &line);
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end - start > 200) return "";  // a line that long helps nobody on a terminal
    std::string pad;
    std::string before = ShownKeepingTabs(text.substr(start, offset - start));
    // Tabs are copied because their width depends on the terminal: for "\tab" and offset 2 the pad
    // is a tab and one space, which puts the caret under the 'b'.
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] == '\t') pad += '\t';
        else if (((unsigned char)before[i] & 0xC0) != 0x80) pad += ' ';  // one per UTF-8 character
    return "    " + before + ShownKeepingTabs(text.substr(offset, end - offset)) + "\n    " + pad + "^\n";
}

std::string DescribeScriptFailure(HRESULT result, const ScriptDiagnostic& found)
{
    std::string what = found.Recorded() ? Printable(found.message) : "failed";
    // A refusal of the store names the store, as every registry error of the tool does.
    std::string store = HRESULT_FACILITY(result) == FACILITY_WIN32 ? " (store " + Printable(StoreFileName()) + ")" : "";
    return what + " (" + DescribeResult(result) + ")" + store;
}

int ReportScriptFailure(const std::string& file, const std::string& text, HRESULT result, const ScriptDiagnostic& found)
{
    // With nothing recorded there is no offset to show, so the report names the file alone.
    if (!found.Recorded()) {
        std::fprintf(stderr, "tarnreg: %s: %s\n", file.c_str(), DescribeScriptFailure(result, found).c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "tarnreg: %s: %s\n%s", ScriptPlace(file, text, found.offset).c_str(),
                 DescribeScriptFailure(result, found).c_str(), ScriptExcerpt(text, found.offset).c_str());
    // HRESULT_CODE gives back the Win32 error inside the result: 0x80070005 becomes 5.
    if (HRESULT_FACILITY(result) == FACILITY_WIN32) TellOfStoreTrouble(HRESULT_CODE(result));
    return kExitFailure;
}

void ReportScriptWarning(const std::string& file, const std::string& text, size_t offset, const std::string& message)
{
    if (offset == std::string::npos) {
        std::fprintf(stderr, "tarnreg: %s: warning: %s\n", file.c_str(), message.c_str());
        return;
    }
    std::fprintf(stderr, "tarnreg: %s: warning: %s\n%s", ScriptPlace(file, text, offset).c_str(), message.c_str(),
                 ScriptExcerpt(text, offset).c_str());
}
