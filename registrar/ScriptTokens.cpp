/*
 * Cuts the script into tokens at the shared cursor m_position. Blanks end an unquoted token, so
 * HKCR{ is one token, while a quoted token runs to its closing quote and may hold blanks or be
 * empty. Read sets what an end-of-script message will name as expected, then calls ReadToken.
 */
#include <cstring>

#include "registrar/RegScriptRunner.h"
#include "registrar/ScriptCharacters.h"

void CRegScriptRunner::SkipBlanks()
{
    while (IsBlank(*m_position)) m_position = NextChar(m_position);
}

bool CRegScriptRunner::AtClosingQuote() const
{
    // A quote is one byte, so the byte after it begins the next character.
    return m_position[0] == '\'' && m_position[1] != '\'';
}

HRESULT CRegScriptRunner::ReadToken(TokenBuffer& token)
{
    token[0] = 0;
    SkipBlanks();
    m_tokenStart = m_position;
    if (*m_position == 0)
        return Fail(DISP_E_EXCEPTION, m_position, "the script ends where %s is expected",
                    m_expected ? m_expected : "a token");
    LPCSTR start = m_position;
    bool quoted = *m_position == '\'';
    if (quoted) m_position = NextChar(m_position);
    int length = 0;
    while (*m_position) {
        if (quoted) {
            if (AtClosingQuote()) break;
            // This is not the closing quote, so it is the first of a pair: skip it and let the
            // copy below take the second, as 'it''s' gives it's.
            if (*m_position == '\'') m_position = NextChar(m_position);
        } else if (IsBlank(*m_position)) {
            break;
        }
        LPCSTR next = NextChar(m_position);
        int size = static_cast<int>(next - m_position);
        // Tested before copying, for the whole character, so a token never holds half of one and
        // the NUL still fits.
        if (length + size > kMaxTokenBytes) {
            token[length] = 0;
            return Fail(DISP_E_EXCEPTION, start, "a token longer than %d bytes", kMaxTokenBytes);
        }
        std::memcpy(token + length, m_position, static_cast<size_t>(size));
        length += size;
        m_position = next;
    }
    token[length] = 0;
    if (!quoted) return S_OK;
    if (*m_position == 0) return Fail(DISP_E_EXCEPTION, start, "unterminated quoted string");
    m_position = NextChar(m_position);
    return S_OK;
}

HRESULT CRegScriptRunner::Read(TokenBuffer& token, LPCSTR expected)
{
    m_expected = expected;
    return ReadToken(token);
}
