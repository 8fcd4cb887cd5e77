#include "ScriptWarnings.h"

#include <algorithm>
#include <cctype>

#include "ScriptTokenList.h"
#include "registrar/RegScriptRunner.h"
#include "registrar/ScriptCharacters.h"

namespace {

struct Keyword {
    const char* name;
    size_t reach;  // the edit distance within which a word is taken for a typo of it
};
// A short keyword reaches less far, or every short key name would look like a typo of it.
const Keyword kKeywords[] = {{"ForceRemove", 2}, {"NoRemove", 2}, {"Delete", 1}, {"Val", 1}};
// Names that the COM runtime reads as values of a class or application key; as key names they
// are always a forgotten "val".
const char* const kValueNames[] = {"ThreadingModel", "LocalService", "ServiceParameters", "RunAs",
                                   "DllSurrogate", "AuthenticationLevel", "AccessPermission", "LaunchPermission"};

bool Equal(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// Levenshtein distance, ignoring case.
size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The keyword that `word` is a typo of, or null; a keyword itself is none.
const char* NearKeyword(const std::string& word)
{
    if (word.size() < 3) return nullptr;
    for (const Keyword& keyword : kKeywords) {
        size_t distance = Distance(word, keyword.name);
        if (distance > 0 && distance <= keyword.reach) return keyword.name;
    }
    return nullptr;
}

bool IsHex(const std::string& text)
{
    for (char c : text)
        if (!std::isxdigit((unsigned char)c)) return false;
    return true;
}

// Walks the tokens the way the engine reads them (a token whose first byte is a brace or '='
// is one, quoted or not) and notes what is legal but unlikely to be meant.
class Linter {
public:
    Linter(const std::vector<ScriptToken>& tokens, std::vector<ScriptWarning>* warnings) : m_tokens(tokens), m_warnings(warnings) {}

    void Run()
    {
        while (m_at + 1 < m_tokens.size()) {
            m_at += 2;  // the root name and its "{"
            Block();
            ++m_at;  // its "}"
        }
    }

private:
    const ScriptToken* At(size_t i) const { return i < m_tokens.size() ? &m_tokens[i] : nullptr; }
    bool Is(size_t i, char first) const { return At(i) && !At(i)->text.empty() && At(i)->text[0] == first; }
    // A block opens only at a token that is exactly "{"; "}" and "=" end or begin at any
    // token that starts with them, as the engine reads them.
    bool Opens(size_t i) const { return At(i) && At(i)->text == "{"; }
    void Warn(const ScriptToken& token, const std::string& message) { m_warnings->push_back({token.offset, message}); }

    void ValueSpec()  // at "="
    {
        const ScriptToken* type = At(m_at + 1);
        const ScriptToken* data = At(m_at + 2);
        DWORD kind = type ? ValueTypeFromLetter(type->text.c_str()) : REG_NONE;
        if (data && !data->quoted && (data->text == "{" || data->text == "}"))
            Warn(*data, "the value has no data: '" + data->text + "' is taken for it");
        else if (data && kind == REG_BINARY && data->text.empty())
            Warn(*data, "the binary value has no data");
        else if (data && kind == REG_BINARY && !IsHex(data->text))
            Warn(*data, "binary data '" + data->text.substr(0, 40) + "' is not hex digits; other characters are written as 0");
        if (data && !data->quoted && data->text.size() > 1 && data->text[0] == '"')
            Warn(*data, "a double quote is no quote in a script: the text is " + data->text.substr(0, 40) +
                            " up to the next blank; write 'like this', and '' for a quote inside");
        m_at += 3;
    }

    void Block()
    {
        while (At(m_at) && !Is(m_at, '}')) {
            while (At(m_at) && (Equal(At(m_at)->text, "ForceRemove") || Equal(At(m_at)->text, "Delete") ||
                                Equal(At(m_at)->text, "NoRemove")))
                ++m_at;
            if (!At(m_at)) return;
            if (Equal(At(m_at)->text, "Val")) {
                m_at += 2;  // "val" and the name
                if (Is(m_at, '=')) ValueSpec();
            } else {
                Key();
                ++m_at;
                if (Is(m_at, '=')) ValueSpec();
            }
            if (Opens(m_at)) {
                ++m_at;
                Block();
                ++m_at;
            }
        }
    }

    void Key()
    {
        const ScriptToken& key = *At(m_at);
        const ScriptToken* next = At(m_at + 1);
        if (m_at == m_explained) return;
        if (!key.quoted && next && !next->quoted) {
            // "Force Remove A" is the keys Force, Remove and A.
            for (const Keyword& keyword : kKeywords)
                if (Equal(key.text + next->text, keyword.name)) {
                    Warn(key, "'" + key.text + " " + next->text + "' is taken for two key names; did you mean the keyword " +
                                  keyword.name + "?");
                    m_explained = m_at + 1;
                    return;
                }
        }
        if (!key.quoted)
            if (const char* keyword = NearKeyword(key.text))
                Warn(key, "'" + key.text + "' is taken for a key name; did you mean the keyword " + keyword + "?");
        if (!key.quoted && key.text.size() > 1 && key.text[0] == '"')
            Warn(key, "a double quote is no quote in a script: " + key.text.substr(0, 40) +
                          " is a name up to the next blank; write 'like this'");
        for (const char* name : kValueNames)
            if (Equal(key.text, name)) Warn(key, std::string("'") + name + "' is a value name; write 'val " + name + " = ...' for a value");
        // "Foo s 'x'" is the keys Foo, s and x, also when x is "{...}"; "Foo B { }" is a key B
        // with a block of its own.
        if (next && !next->quoted && ValueTypeFromLetter(next->text.c_str()) != REG_NONE && !Opens(m_at + 2) &&
            !Is(m_at + 2, '='))
            Warn(*next, "'" + next->text + "' after the key name '" + key.text +
                            "' is taken for another key; write '" + key.text + " = " + next->text + " ...' for a value");
    }

    const std::vector<ScriptToken>& m_tokens;
    std::vector<ScriptWarning>* m_warnings;
    size_t m_at = 0;
    size_t m_explained = (size_t)-1;  // the second half of a split keyword, already warned of
};

void FindInvalidBytes(const std::string& text, std::vector<ScriptWarning>* warnings)
{
    for (LPCSTR at = text.c_str(), end = text.c_str() + text.size(); at < end && *at;) {
        LPCSTR next = CharNextA(at);
        if ((unsigned char)*at >= 0x80 &&
            MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, at, (int)(next - at), nullptr, 0) <= 0) {
            warnings->push_back({(size_t)(at - text.c_str()), "bytes that are no character of the code page (--codepage?)"});
            return;  // one is enough to tell the file is in another code page
        }
        at = next;
    }
}

// Each -D value lands where its name stands; one that cuts the token it stands in (a quote
// ends a quoted token, a blank an unquoted one, a brace becomes a token of its own) makes
// keys that nobody wrote. Names never used are most likely misspelt.
void CheckDefinitions(const ScriptJob& job, const std::string& text, const ScriptTokenList& list,
                      std::vector<ScriptWarning>* warnings)
{
    for (const ScriptJob::Replacement& r : job.replacements) {
        const std::string placeholder = "%" + r.name + "%";
        bool used = false, warned = false;
        for (const ScriptDiagnostic::Span& span : list.spans) {
            if (span.sourceLength != placeholder.size() ||
                lstrcmpiA(text.substr(span.source, span.sourceLength).c_str(), placeholder.c_str()) != 0)
                continue;
            used = true;
            size_t begin = span.expanded, end = span.expanded + span.expandedLength;
            bool cut = false;
            for (const ScriptToken& token : list.tokens)
                if ((token.expandedStart > begin && token.expandedStart < end) ||
                    (token.expandedEnd > begin && token.expandedEnd < end) ||
                    (token.expandedStart >= begin && token.expandedEnd <= end && token.expandedStart < token.expandedEnd &&
                     token.text.size() == 1 && (token.text[0] == '{' || token.text[0] == '}')))
                    cut = true;
            if (cut && !warned) {
                warnings->push_back({span.source, "the value of -D " + r.name +
                                                      " breaks the token it stands in and makes keys of its pieces; "
                                                      "double each quote in it (''), or give a module path with --module"});
                warned = true;
            }
        }
        if (!used) warnings->push_back({std::string::npos, "-D " + r.name + " is given but the script never uses %" + r.name + "%"});
    }
}

}  // namespace

std::vector<ScriptWarning> FindScriptWarnings(const ScriptJob& job, const std::string& text)
{
    std::vector<ScriptWarning> warnings;
    FindInvalidBytes(text, &warnings);
    if (size_t nul = text.find('\0'); nul != std::string::npos)
        warnings.push_back({nul, "a NUL byte ends the script here: nothing after it is read"});
    ScriptTokenList list;
    if (!ReadScriptTokens(job, text, &list)) return warnings;
    Linter(list.tokens, &warnings).Run();
    CheckDefinitions(job, text, list, &warnings);
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const ScriptWarning& a, const ScriptWarning& b) { return a.offset < b.offset; });
    return warnings;
}
