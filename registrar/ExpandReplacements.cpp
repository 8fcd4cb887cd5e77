/*
 * Expands a script in one pass from left to right, copying plain runs, turning a doubled percent
 * sign into one and putting values in place of %NAME%. The output grows in a local CExpandBuffer,
 * which frees it on any failure; only success detaches it into the result. When a diagnostic is
 * attached, each replaced piece also records a span that ties its place in the output to its place
 * in the source.
 */
#include <cstring>

#include "registrar/ExpandBuffer.h"
#include "registrar/RegScriptRunner.h"
#include "registrar/ScriptCharacters.h"

namespace {
constexpr size_t kMaxReplacementName = 31;
}

HRESULT CRegScriptRunner::ExpandReplacements(LPCSTR text, LPSTR* result)
{
    if (!text || !result) return E_POINTER;
    *result = nullptr;
    m_position = m_textBase = text;
    m_expandedText = false;
    size_t length = std::strlen(text);
    // The buffer's sizes are 32-bit: a text whose doubled length does not fit cannot be held.
    if (length > 0x3FFFFFFF) return Fail(E_OUTOFMEMORY, text, "the script is too long");
    // The length check above keeps the doubled size within an int: 0x3FFFFFFF gives 0x7FFFFFFE.
    // The buffer can still grow if the values need more.
    CExpandBuffer buffer(static_cast<int>(length * 2));
    if (!buffer.Data()) return Fail(E_OUTOFMEMORY, text, "out of memory");
    for (;;) {
        // Plain characters go over in runs; '%' is one byte, so a run ends at a '%' that
        // begins a character, never at a trail byte.
        LPCSTR run = m_position;
        while (*m_position && *m_position != '%') m_position = NextChar(m_position);
        if (m_position > run && !buffer.AppendBytes(run, static_cast<int>(m_position - run)))
            return Fail(E_OUTOFMEMORY, run, "out of memory");
        if (*m_position == 0) break;
        LPCSTR percent = m_position;
        LPCSTR next = percent + 1;
        if (*next == '%') {
            // A span holds output offset, output length, source offset and source length. It is
            // recorded before the append, while Length() is still the output offset: "A%%B" gives
            // 1, 1, 1, 2.
            if (m_diagnostic)
                m_diagnostic->spans.push_back({(size_t)buffer.Length(), 1, (size_t)(percent - text), 2});
            if (!buffer.AppendBytes("%", 1)) return Fail(E_OUTOFMEMORY, percent, "out of memory");
            m_position = next + 1;
            continue;
        }
        LPCSTR close = FindCharacter(next, '%');
        if (!close)
            return Fail(DISP_E_EXCEPTION, percent, "'%%' without a closing '%%' (write '%%%%' for a percent sign)");
        // At least 1 here, because two adjacent percent signs were handled above.
        size_t nameLength = static_cast<size_t>(close - next);
        // Checked before the copy, since `name` has room for 31 bytes and a terminator.
        if (nameLength > kMaxReplacementName)
            return Fail(E_FAIL, percent, "replacement names are at most 31 bytes long");
        char name[kMaxReplacementName + 1];
        std::memcpy(name, next, nameLength);
        name[nameLength] = 0;
        UINT codePage = CP_THREAD_ACP;
        LPCOLESTR value = m_owner ? m_owner->Replacements().Find(name, &codePage) : nullptr;
        if (!value) return Fail(DISP_E_EXCEPTION, percent, "unknown replacement %%%s%%", name);
        // The converted length is known only after the append, so the start is kept: "x%AB%" with
        // the value "abc" gives the span 1, 3, 1, 4, where the last 4 counts both percent signs.
        size_t before = static_cast<size_t>(buffer.Length());
        if (!buffer.AppendConverted(value, codePage))
            return Fail(E_OUTOFMEMORY, percent, "the value of %%%s%% cannot be converted or stored", name);
        if (m_diagnostic)
            m_diagnostic->spans.push_back({before, buffer.Length() - before, (size_t)(percent - text), nameLength + 2});
        // Scanning goes on in the source after the closing sign, so a percent sign inside a value
        // is copied as it is and not expanded again.
        m_position = close + 1;
    }
    *result = buffer.Detach();
    return S_OK;
}
