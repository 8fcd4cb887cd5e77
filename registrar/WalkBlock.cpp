/*
 * Walks the key tree of a script, with one WalkBlock call per block and one RegisterEntry or
 * UnregisterEntry call per entry. They are joined by the lookahead in `token`: an entry method
 * starts with its entry's first token and succeeds with the first token after the entry, and
 * WalkBlock succeeds with its closing '}' still there. Registration opens or creates a key before
 * its block; unregistration goes through the block first and deletes the key on the way back, if
 * it has no subkeys left. Each level holds its key in its own `current`, the parent for the level
 * below.
 */
#include <cstring>

#include "registrar/RegScriptRunner.h"
#include "registrar/ScriptCharacters.h"

namespace {

constexpr LPCSTR kEntryExpected = "an entry or '}'";
constexpr LPCSTR kNextExpected = "'=', '{', an entry or '}'";
constexpr LPCSTR kBackslash = "key names must not contain a backslash: '%.60s'";
// Unregistration keeps a key's name for its deletion after the key's own block; a longer
// name is read again from the script instead of being cut.
constexpr size_t kRememberedName = 260;

constexpr LPCSTR ProtectedKeyNames[] = {
    "AppID", "CLSID",    "Component Categories", "FileType", "Interface", "Hardware",
    "Mime",  "SAM",      "SECURITY",             "SYSTEM",   "Software",  "TypeLib",
};

bool Is(LPCSTR token, LPCSTR keyword) { return lstrcmpiA(token, keyword) == 0; }

}  // namespace

bool IsDeletableName(LPCSTR name)
{
    for (LPCSTR protectedName : ProtectedKeyNames)
        if (lstrcmpiA(name, protectedName) == 0) return false;
    return true;
}

HRESULT CRegScriptRunner::WalkBlock(TokenBuffer& token, HKEY parent, BOOL doRegister, BOOL parseOnly)
{
    // Each level costs stack; a script nested deeper than the registry allows must not
    // exhaust it.
    if (m_depth >= kMaxBlockDepth) {
        // UnregisterEntry may pass over a failure inside an absent key's block; this flag keeps it
        // from passing over this one.
        m_tooDeep = true;
        return Fail(DISP_E_EXCEPTION, m_tokenStart, "blocks nested more than %d deep", kMaxBlockDepth);
    }
    ++m_depth;
    CKeyHolder current(m_registry);
    HRESULT hr = Read(token, kEntryExpected);
    while (SUCCEEDED(hr) && token[0] != '}')
        hr = doRegister ? RegisterEntry(token, parent, current) : UnregisterEntry(token, parent, current, parseOnly);
    // Also reached on failure, so the undoing in Run starts at depth 0 again.
    --m_depth;
    return hr;
}

HRESULT CRegScriptRunner::RegisterEntry(TokenBuffer& token, HKEY parent, CKeyHolder& current)
{
    HRESULT hr;
    bool isDelete = Is(token, "Delete");
    if (isDelete || Is(token, "ForceRemove")) {
        if (FAILED(hr = Read(token, "the name of the key to remove"))) return hr;
        if (FindCharacter(token, '\\')) return Fail(DISP_E_EXCEPTION, m_tokenStart, kBackslash, token);
        // A protected name is just not removed: after ForceRemove the entry is still opened or
        // created below, without an error.
        if (IsDeletableName(token)) {
            // Whatever stood there goes; a removal that fails is no reason to stop.
            CKeyHolder lent(m_registry);
            lent.Lend(parent);
            lent.DeleteTree(token);
            lent.Unlend();
        }
        if (isDelete) {
            if (FAILED(hr = Read(token, kNextExpected))) return hr;
            if (FAILED(hr = SkipValueSpec(token))) return hr;
            return RegisterNestedBlock(token, current);
        }
    }
    if (Is(token, "NoRemove") && FAILED(hr = Read(token, "a key name or Val after NoRemove"))) return hr;
    if (Is(token, "Val")) {
        if (FAILED(hr = Read(m_valueName, "a value name after Val"))) return hr;
        if (FAILED(hr = Read(token, "'=' after the value name"))) return hr;
        if (token[0] != '=') return Fail(DISP_E_EXCEPTION, m_tokenStart, "'=' expected after the value name");
        CKeyHolder lent(m_registry);
        lent.Lend(parent);
        hr = WriteValue(lent, m_valueName, token);
        // Taken back before the result is looked at, so that no return leaves the parent's handle
        // in `lent`.
        lent.Unlend();
        if (FAILED(hr)) return hr;
        return RegisterNestedBlock(token, current);
    }
    if (FindCharacter(token, '\\')) return Fail(DISP_E_EXCEPTION, m_tokenStart, kBackslash, token);
    LPCSTR nameAt = m_tokenStart;
    // Read access is enough to reach the keys below, so a key that may not be written still
    // serves; creating comes last.
    LONG code = current.OpenKey(parent, token, KEY_READ | KEY_WRITE);
    if (code != 0) code = current.OpenKey(parent, token, KEY_READ);
    if (code != 0) {
        code = current.CreateKey(parent, token, KEY_READ | KEY_WRITE);
        if (code != 0) return FailRegistry(code, nameAt, "cannot create the key", token);
    }
    if (FAILED(hr = Read(token, kNextExpected))) return hr;
    if (token[0] == '=' && FAILED(hr = WriteValue(current, nullptr, token))) return hr;
    return RegisterNestedBlock(token, current);
}

HRESULT CRegScriptRunner::RegisterNestedBlock(TokenBuffer& token, CKeyHolder& current)
{
    if (std::strcmp(token, "{") != 0) return S_OK;
    HRESULT hr = WalkBlock(token, current.Key(), TRUE, FALSE);
    if (FAILED(hr)) return hr;
    return Read(token, kEntryExpected);
}

HRESULT CRegScriptRunner::UnregisterEntry(TokenBuffer& token, HKEY parent, CKeyHolder& current, BOOL parseOnly)
{
    HRESULT hr;
    bool mayDelete = true;
    // Removal keywords mean nothing here: the name after them is read as a key entry.
    if ((Is(token, "ForceRemove") || Is(token, "Delete")) &&
        FAILED(hr = Read(token, "the name of the key to remove")))
        return hr;
    // NoRemove covers this entry alone: the key stays, but the entries in its block are still
    // unregistered.
    if (Is(token, "NoRemove")) {
        mayDelete = false;
        if (FAILED(hr = Read(token, "a key name or Val after NoRemove"))) return hr;
    }
    if (Is(token, "Val")) {
        if (FAILED(hr = Read(m_valueName, "a value name after Val"))) return hr;
        LPCSTR nameAt = m_tokenStart;
        if (FAILED(hr = Read(token, "'=' after the value name"))) return hr;
        if (token[0] != '=') return Fail(DISP_E_EXCEPTION, m_tokenStart, "'=' expected after the value name");
        if (!parseOnly && mayDelete) {
            CKeyHolder reopened(m_registry);
            // A null name opens `parent` once more, for writing, since the walk opens its keys
            // with KEY_READ.
            LONG code = reopened.OpenKey(parent, nullptr, KEY_WRITE);
            if (code != 0) return FailRegistry(code, nameAt, "cannot open the key to delete", m_valueName);
            code = reopened.DeleteValue(m_valueName);
            reopened.CloseKey();
            if (code != 0 && code != ERROR_FILE_NOT_FOUND)
                return FailRegistry(code, nameAt, "cannot delete", m_valueName);
        }
        return SkipValueSpec(token);
    }
    if (FindCharacter(token, '\\')) return Fail(DISP_E_EXCEPTION, m_tokenStart, kBackslash, token);
    LPCSTR nameAt = m_tokenStart;
    // A parse-only walk treats the key as absent, which keeps it off the registry and ends the
    // entry at the ERROR_FILE_NOT_FOUND test below.
    LONG opened = parseOnly ? ERROR_FILE_NOT_FOUND : current.OpenKey(parent, token, KEY_READ);
    // The next Read overwrites `token`, so names of up to 259 bytes are kept here.
    char name[kRememberedName];
    bool nameKept = std::strlen(token) < sizeof name;
    if (nameKept) std::strcpy(name, token);
    if (FAILED(hr = Read(token, kNextExpected))) return hr;
    if (FAILED(hr = SkipValueSpec(token))) return hr;
    if (std::strcmp(token, "{") == 0) {
        // Whatever the reason the key did not open, its block must still be read through to reach
        // the '}'. A reason other than a missing key is reported after that.
        BOOL nestedParseOnly = opened != 0;
        hr = WalkBlock(token, current.Key(), FALSE, nestedParseOnly);
        if (FAILED(hr)) {
            // A block of an absent key is only read; what it finds wrong does not stop the
            // run, except when checking a script or when it nests too deep to read on.
            if (!nestedParseOnly || m_strict || m_tooDeep) return hr;
            ForgetFailure();
        }
        if (FAILED(hr = Read(token, kEntryExpected))) return hr;
    }
    if (opened == ERROR_FILE_NOT_FOUND) return S_OK;
    // The nested block is finished, so m_valueName is free to take the name; nameAt still includes
    // an opening quote, so ReadToken reads the name the same way again.
    if (!nameKept) {
        LPCSTR resume = m_position;
        m_position = nameAt;
        hr = ReadToken(m_valueName);
        m_position = resume;
        if (FAILED(hr)) return hr;
    }
    LPCSTR keyName = nameKept ? name : m_valueName;
    if (opened != 0) return FailRegistry(opened, nameAt, "cannot open the key", keyName);
    // Asked while the key is still open, after its block has removed what it could. For A { B }, B
    // is deleted first, then A has no children and goes too; a subkey C that the script does not
    // name would keep A, with S_OK.
    bool hasChildren = KeyHasChildren(current.Key(), m_registry);
    LONG code = current.CloseKey();
    if (code != 0) return FailRegistry(code, nameAt, "cannot close the key", keyName);
    if (!mayDelete || hasChildren) return S_OK;
    CKeyHolder lent(m_registry);
    lent.Lend(parent);
    code = lent.DeleteChild(keyName);
    lent.Unlend();
    if (code != 0) return FailRegistry(code, nameAt, "cannot delete the key", keyName);
    return S_OK;
}
