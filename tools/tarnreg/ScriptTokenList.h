// A script as the engine cuts it into tokens, after its placeholders are replaced, for the
// tool's own readings of it: warnings and the place of a brace left open.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ScriptArguments.h"
#include "registrar/ScriptDiagnostic.h"

struct ScriptToken {
    std::string text;
    bool quoted;
    size_t offset;                   // in the script as given
    size_t expandedStart, expandedEnd;  // in the text after replacement
};

struct ScriptTokenList {
    std::vector<ScriptToken> tokens;     // up to the first token the engine cannot read
    std::vector<ScriptDiagnostic::Span> spans;  // where replacements changed the text
    std::string expanded;
    bool complete = false;  // every token was read
};

// False when the replacements cannot be made (the engine's run reports that).
bool ReadScriptTokens(const ScriptJob& job, const std::string& text, ScriptTokenList* list);
// The offset of the first '{' that no '}' closes, or npos.
size_t UnclosedBrace(const ScriptTokenList& list);
