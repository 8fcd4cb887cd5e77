/*
 * Drives a script run. Run has the placeholders expanded, then takes root blocks one after
 * another: a root key name, a '{', and the entries that WalkBlock reads up to the matching '}'.
 * m_position is the shared cursor that reading moves on, and it points into the expanded text,
 * which Run owns until it returns. Failures found on the way pass through Fail, which notes the
 * first one in the diagnostic and hands the code back.
 */
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "registrar/RegScriptRunner.h"
#include "registrar/RootKeyNames.h"

namespace {

enum Mode { kRegister, kUnregister, kParse };

struct TaskMemFree {
    void operator()(void* block) const { CoTaskMemFree(block); }
};

}  // namespace

CRegScriptRunner::CRegScriptRunner(CRegObject* owner, IRegistry& registry) : m_owner(owner), m_registry(registry)
{
    m_valueName[0] = 0;
}

HRESULT CRegScriptRunner::RunScript(LPCSTR text, BOOL doRegister) { return Run(text, doRegister ? kRegister : kUnregister); }

HRESULT CRegScriptRunner::ParseScript(LPCSTR text) { return Run(text, kParse); }

HRESULT CRegScriptRunner::Run(LPCSTR text, int mode)
{
    if (m_diagnostic) *m_diagnostic = ScriptDiagnostic{};
    m_depth = 0;
    m_tooDeep = m_quiet = false;
    m_strict = mode == kParse;
    LPSTR expanded = nullptr;
    HRESULT hr = ExpandReplacements(text, &expanded);
    if (FAILED(hr)) return hr;
    std::unique_ptr<char, TaskMemFree> owned(expanded);
    m_position = m_textBase = expanded;
    m_expandedText = true;
    // An empty text is a successful run; one of blanks alone fails at the read of the root key
    // name.
    if (*m_position == 0) return S_OK;
    TokenBuffer token;
    for (;;) {
        hr = Read(token, "a root key name such as HKCR");
        if (FAILED(hr)) return hr;
        HKEY root = RootKeyFromName(token);
        if (!root) return Fail(DISP_E_EXCEPTION, m_tokenStart, "unknown root key '%.60s'", token);
        hr = Read(token, "'{' after the root key name");
        if (FAILED(hr)) return hr;
        if (token[0] != '{') return Fail(DISP_E_EXCEPTION, m_tokenStart, "'{' expected after the root key name");
        if (mode == kRegister) {
            // The walk starts just after '{', so this is where the undoing must start again. Root
            // blocks finished earlier stay registered.
            LPCSTR blockStart = m_position;
            hr = WalkBlock(token, root, TRUE, FALSE);
            if (FAILED(hr)) {
                // Undo what this root block wrote; its own failures are not the run's.
                m_position = blockStart;
                // Quiet also stops ForgetFailure from wiping the recorded failure that led to the
                // undoing.
                m_quiet = true;
                m_tooDeep = false;
                WalkBlock(token, root, FALSE, FALSE);
                m_quiet = false;
                return hr;
            }
        } else {
            hr = WalkBlock(token, root, FALSE, mode == kParse);
            if (FAILED(hr)) return hr;
        }
        SkipBlanks();
        if (*m_position == 0) return S_OK;
    }
}

HRESULT CRegScriptRunner::Fail(HRESULT result, LPCSTR at, const char* format, ...)
{
    if (!m_diagnostic || m_quiet || m_diagnostic->Recorded()) return result;
    m_diagnostic->result = result;
    size_t offset = static_cast<size_t>(at - m_textBase);
    m_diagnostic->offset = m_expandedText ? m_diagnostic->SourceOffset(offset) : offset;
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_diagnostic->message, sizeof m_diagnostic->message, format, args);
    va_end(args);
    return result;
}

HRESULT CRegScriptRunner::FailRegistry(LONG code, LPCSTR at, LPCSTR what, LPCSTR name)
{
    // A null name stands for the key's default value, and %s must not be given a null pointer.
    if (!name) return Fail(HRESULT_FROM_WIN32(code), at, "%s the default value", what);
    return Fail(HRESULT_FROM_WIN32(code), at, "%s '%.60s'", what, name);
}

void CRegScriptRunner::ForgetFailure()
{
    if (!m_diagnostic || m_quiet) return;
    m_diagnostic->result = S_OK;
    m_diagnostic->message[0] = 0;
}
