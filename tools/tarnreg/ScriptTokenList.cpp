/*
 * Lets the engine's own runner replace the placeholders and cut the tokens, and keeps each token
 * with its place in both the source and the replaced text. The brace search then needs only that
 * list.
 */
#include "ScriptTokenList.h"

#include "registrar/RegScriptRunner.h"

bool ReadScriptTokens(const ScriptJob& job, const std::string& text, ScriptTokenList* list)
{
    CRegObject registrar;
    if (FAILED(PutReplacements(job, &registrar))) return false;
    ScriptDiagnostic spans;
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&spans);
    LPSTR expanded = nullptr;
    if (FAILED(runner.ExpandReplacements(text.c_str(), &expanded))) return false;
    // Copied because the runner's buffer is freed below, while the tokens' expanded offsets are
    // still used against this text.
    list->expanded = expanded;
    runner.SetPosition(expanded);
    for (;;) {
        runner.SkipBlanks();
        if (!*runner.Position()) {
            list->complete = true;
            break;
        }
        size_t start = (size_t)(runner.Position() - expanded);
        // Must be looked at before ReadToken moves the position past the quote.
        bool quoted = *runner.Position() == '\'';
        TokenBuffer token;
        // An unreadable token still returns true: the tokens before it stay and `complete` remains
        // false.
        if (FAILED(runner.ReadToken(token))) break;
        list->tokens.push_back({token, quoted, spans.SourceOffset(start), start, (size_t)(runner.Position() - expanded)});
    }
    CoTaskMemFree(expanded);
    list->spans = spans.spans;
    return true;
}

// A '}' with nothing open is ignored. In "A { B { }" the '}' closes the inner brace, and offset 2
// is returned.
size_t UnclosedBrace(const ScriptTokenList& list)
{
    std::vector<size_t> open;
    for (const ScriptToken& token : list.tokens) {
        // As the engine reads them: a block opens at "{" alone and closes at any token that
        // starts with "}".
        if (token.text == "{") open.push_back(token.offset);
        else if (!token.text.empty() && token.text[0] == '}' && !open.empty()) open.pop_back();
    }
    return open.empty() ? std::string::npos : open.back();
}
