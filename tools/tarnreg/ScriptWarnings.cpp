#include "ScriptWarnings.h"

#include <algorithm>
#include <cctype>

#include "registrar/RegScriptRunner.h"
#include "registrar/ScriptCharacters.h"

namespace {

struct Token {
    std::string text;
    bool quoted;
    size_t offset;  // in the script as given
};

const char* const kKeywords[] = {"ForceRemove", "NoRemove", "Delete", "Val"};
// Names that the COM runtime reads as values of a class or application key; as key names they
// are always a forgotten "val".
const char* const kValueNames[] = {"ThreadingModel", "LocalService", "ServiceParameters", "RunAs",
                                   "DllSurrogate", "AuthenticationLevel", "AccessPermission", "LaunchPermission"};

bool SameFolded(char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }

bool Equal(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

// One insertion, deletion or change apart, ignoring case.
bool OneEditApart(const std::string& a, const std::string& b)
{
    if (a.size() > b.size()) return OneEditApart(b, a);
    if (b.size() - a.size() > 1) return false;
    size_t i = 0;
    while (i < a.size() && SameFolded(a[i], b[i])) ++i;
    if (a.size() == b.size()) {
        size_t j = i + 1;
        while (j < a.size() && SameFolded(a[j], b[j])) ++j;
        return i < a.size() && j >= a.size();
    }
    for (size_t j = i; j < a.size(); ++j)
        if (!SameFolded(a[j], b[j + 1])) return false;
    return true;
}

bool IsHex(const std::string& text)
{
    for (char c : text)
        if (!std::isxdigit((unsigned char)c)) return false;
    return true;
}

class Linter {
public:
    Linter(std::vector<Token> tokens, std::vector<ScriptWarning>* warnings) : m_tokens(std::move(tokens)), m_warnings(warnings) {}

    void Run()
    {
        while (m_at + 1 < m_tokens.size()) {
            m_at += 2;  // the root name and its "{"
            Block();
            ++m_at;  // its "}"
        }
    }

private:
    const Token* At(size_t i) const { return i < m_tokens.size() ? &m_tokens[i] : nullptr; }
    bool Is(size_t i, char first) const { return At(i) && !At(i)->text.empty() && At(i)->text[0] == first; }
    void Warn(const Token& token, const std::string& message) { m_warnings->push_back({token.offset, message}); }

    void ValueSpec()  // at "="
    {
        const Token* type = At(m_at + 1);
        const Token* data = At(m_at + 2);
        if (type && data && ValueTypeFromLetter(type->text.c_str()) == REG_BINARY && !IsHex(data->text))
            Warn(*data, "binary data '" + data->text.substr(0, 40) + "' is not hex digits; other characters are written as 0");
        m_at += 3;
    }

    void Block()
    {
        while (At(m_at) && !Is(m_at, '}')) {
            while (At(m_at) && !At(m_at)->quoted &&
                   (Equal(At(m_at)->text, "ForceRemove") || Equal(At(m_at)->text, "Delete") ||
                    Equal(At(m_at)->text, "NoRemove")))
                ++m_at;
            if (!At(m_at)) return;
            if (!At(m_at)->quoted && Equal(At(m_at)->text, "Val")) {
                m_at += 2;  // "val" and the name
                if (Is(m_at, '=')) ValueSpec();
            } else {
                Key(*At(m_at));
                ++m_at;
                if (Is(m_at, '=')) ValueSpec();
            }
            if (At(m_at) && At(m_at)->text == "{") {
                ++m_at;
                Block();
                ++m_at;
            }
        }
    }

    void Key(const Token& key)
    {
        if (!key.quoted && key.text.size() >= 3)
            for (const char* keyword : kKeywords)
                if (OneEditApart(key.text, keyword))
                    Warn(key, "'" + key.text + "' is taken for a key name; did you mean the keyword " + keyword + "?");
        for (const char* name : kValueNames)
            if (Equal(key.text, name)) Warn(key, std::string("'") + name + "' is a value name; write 'val " + name + " = ...' for a value");
        // "Foo s 'x'" is the keys Foo, s and x; "Foo B { }" is a key B with a block of its own.
        const Token* next = At(m_at + 1);
        if (next && !next->quoted && ValueTypeFromLetter(next->text.c_str()) != REG_NONE && !Is(m_at + 2, '{') &&
            !Is(m_at + 2, '='))
            Warn(*next, "'" + next->text + "' after the key name '" + key.text +
                            "' is taken for another key; write '" + key.text + " = " + next->text + " ...' for a value");
    }

    std::vector<Token> m_tokens;
    std::vector<ScriptWarning>* m_warnings;
    size_t m_at = 0;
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

}  // namespace

std::vector<ScriptWarning> FindScriptWarnings(const ScriptJob& job, const std::string& text)
{
    std::vector<ScriptWarning> warnings;
    FindInvalidBytes(text, &warnings);
    CRegObject registrar;
    if (FAILED(PutReplacements(job, &registrar))) return warnings;
    ScriptDiagnostic spans;
    CRegScriptRunner runner(&registrar);
    runner.SetDiagnostic(&spans);
    LPSTR expanded = nullptr;
    if (FAILED(runner.ExpandReplacements(text.c_str(), &expanded))) return warnings;
    std::vector<Token> tokens;
    runner.SetPosition(expanded);
    for (;;) {
        runner.SkipBlanks();
        if (!*runner.Position()) break;
        size_t offset = spans.SourceOffset((size_t)(runner.Position() - expanded));
        bool quoted = *runner.Position() == '\'';
        TokenBuffer token;
        if (FAILED(runner.ReadToken(token))) break;
        tokens.push_back({token, quoted, offset});
    }
    CoTaskMemFree(expanded);
    Linter(std::move(tokens), &warnings).Run();
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const ScriptWarning& a, const ScriptWarning& b) { return a.offset < b.offset; });
    return warnings;
}
