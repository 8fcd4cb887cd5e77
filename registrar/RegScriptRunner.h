// Runs one registry script: expands its placeholders, reads it token by token and registers
// or unregisters the key tree it describes.
#pragma once

#include "platform/system.h"
#include "registrar/KeyHolder.h"
#include "registrar/RegObject.h"
#include "registrar/Registry.h"
#include "registrar/ScriptDiagnostic.h"

// A token holds at most 4094 bytes and its NUL: one byte of the buffer always stays free.
constexpr int kTokenBufferSize = 4096;
constexpr int kMaxTokenBytes = 4094;
using TokenBuffer = char[kTokenBufferSize];

// Blocks nest at most this deep, root block included; the registry itself stops at 512 levels.
constexpr int kMaxBlockDepth = 512;

// The registry value kind of a type letter (S, M, D, B in any case), or REG_NONE.
DWORD ValueTypeFromLetter(LPCSTR token);
// False for the key names that a forced removal never deletes.
bool IsDeletableName(LPCSTR name);

class CRegScriptRunner {
public:
    explicit CRegScriptRunner(CRegObject* owner, IRegistry& registry = SystemRegistry());
    CRegScriptRunner(const CRegScriptRunner&) = delete;
    CRegScriptRunner& operator=(const CRegScriptRunner&) = delete;

    // Registers or unregisters the script; on a failed registration the failing root block is
    // unregistered again. S_OK or the first failure.
    HRESULT RunScript(LPCSTR text, BOOL doRegister);
    // Reads every root block the way unregistration reads it, touching no registry.
    HRESULT ParseScript(LPCSTR text);
    // Where to record the first failure of later runs, or null.
    void SetDiagnostic(ScriptDiagnostic* diagnostic) { m_diagnostic = diagnostic; }

    // The steps of a run, open for tests.
    HRESULT ExpandReplacements(LPCSTR text, LPSTR* result);
    void SkipBlanks();
    HRESULT ReadToken(TokenBuffer& token);
    bool AtClosingQuote() const;
    HRESULT WriteValue(CKeyHolder& key, LPCSTR valueName, TokenBuffer& token);
    HRESULT SkipValueSpec(TokenBuffer& token);
    HRESULT WalkBlock(TokenBuffer& token, HKEY parent, BOOL doRegister, BOOL parseOnly);

    LPCSTR Position() const { return m_position; }
    void SetPosition(LPCSTR position) { m_position = position; }

private:
    HRESULT Run(LPCSTR text, int mode);
    HRESULT RegisterEntry(TokenBuffer& token, HKEY parent, CKeyHolder& current);
    HRESULT RegisterNestedBlock(TokenBuffer& token, CKeyHolder& current);
    HRESULT UnregisterEntry(TokenBuffer& token, HKEY parent, CKeyHolder& current, BOOL parseOnly);
    HRESULT Read(TokenBuffer& token, LPCSTR expected);
    HRESULT Fail(HRESULT result, LPCSTR at, const char* format, ...);
    HRESULT FailRegistry(LONG code, LPCSTR at, const char* what, LPCSTR name);
    void ForgetFailure();

    LPCSTR m_position = nullptr;
    CRegObject* m_owner;
    IRegistry& m_registry;

    // Run state. A value name is used before the next block begins, so one buffer serves all
    // levels and the recursion per block stays small.
    TokenBuffer m_valueName;
    int m_depth = 0;
    bool m_tooDeep = false;
    bool m_strict = false;  // checking a script: what registration would refuse is refused too

    // Diagnostics only: the text being read, whether it is the expanded one, the start of the
    // token last read and what was expected there.
    ScriptDiagnostic* m_diagnostic = nullptr;
    LPCSTR m_textBase = nullptr;
    bool m_expandedText = false;
    bool m_quiet = false;
    LPCSTR m_tokenStart = nullptr;
    LPCSTR m_expected = nullptr;
};
