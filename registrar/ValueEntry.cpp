/*
 * Handles what follows '=' in an entry: a type letter and a text. WriteValue turns the text into
 * the bytes of that type and stores them through the key holder, while SkipValueSpec reads the
 * same two tokens without writing and, when a script is being checked, refuses bad types, odd
 * binary lengths and bad numbers. Both then read one token further, so the caller goes on with the
 * token after the value.
 */
#include <cstring>

#include "registrar/RegScriptRunner.h"
#include "registrar/ScriptCharacters.h"

namespace {

constexpr LPCSTR kTypeExpected = "a value type (S, M, D or B)";
constexpr LPCSTR kAfterValue = "'{', an entry or '}'";

// Bytes built for a value: a local buffer of 256 bytes, task memory beyond.
class CValueBytes {
public:
    // Bytes() is null when the allocation failed, so callers test it. The bytes start as zero,
    // which WriteBinary needs because it ORs each digit in.
    explicit CValueBytes(size_t size)
    {
        if (size <= sizeof m_local) {
            m_bytes = m_local;
        } else {
            m_heap.Reset(static_cast<BYTE*>(CoTaskMemAlloc(size)));
            m_bytes = m_heap.Get();
        }
        if (m_bytes) std::memset(m_bytes, 0, size);
    }
    BYTE* Bytes() const { return m_bytes; }

private:
    BYTE m_local[256];
    tarn::TaskMemory<BYTE> m_heap;
    BYTE* m_bytes = nullptr;
};

// Text in the thread's code page to a number, the way OLE Automation reads one.
HRESULT DwordFromText(LPCSTR text, ULONG* number)
{
    // A token has at most 4094 bytes, and no byte becomes more than one UTF-16 unit.
    WCHAR wide[kTokenBufferSize];
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide, kTokenBufferSize) == 0) return E_OUTOFMEMORY;
    return VarUI4FromStr(wide, 0, 0, number);
}

LONG WriteBinary(CKeyHolder& key, LPCSTR valueName, LPCSTR text, size_t length, HRESULT* failure)
{
    // `length` must be even, which WriteValue checks first: 3 digits would get 1 byte, and the
    // last digit would go to index 1.
    CValueBytes bytes(length / 2);
    if (!bytes.Bytes()) {
        *failure = E_FAIL;
        return 0;
    }
    // An even index gives the high half of a byte: the text 1aF0 builds 0x10, 0x1A, then 0xF0,
    // 0xF0, and is stored as 1A F0.
    for (size_t i = 0; i < length; ++i)
        bytes.Bytes()[i / 2] |= static_cast<BYTE>(HexNibble(text[i]) << (i % 2 == 0 ? 4 : 0));
    return key.SetValue(valueName, REG_BINARY, bytes.Bytes(), static_cast<DWORD>(length / 2));
}

LONG WriteMulti(CKeyHolder& key, LPCSTR valueName, LPCSTR text, size_t length, HRESULT* failure)
{
    // Two bytes more for the closing NULs are enough, as \0 shrinks from two bytes to one: the 4
    // bytes a\0b become a, NUL, b, NUL, NUL, which is 5 of the 6.
    CValueBytes bytes(length + 2);
    if (!bytes.Bytes()) {
        *failure = E_OUTOFMEMORY;
        return 0;
    }
    auto out = reinterpret_cast<char*>(bytes.Bytes());
    for (LPCSTR p = text; *p;) {
        if (p[0] == '\\' && p[1] == '0') {
            *out++ = 0;
            p += 2;
            continue;
        }
        // Whole characters are copied, so a trail byte of 0x5C followed by '0' is not read as a
        // separator.
        for (LPCSTR next = NextChar(p); p < next; ++p) *out++ = *p;
    }
    *out++ = 0;
    *out = 0;
    return key.WriteMultiString(valueName, reinterpret_cast<LPCSTR>(bytes.Bytes()));
}

}  // namespace

DWORD ValueTypeFromLetter(LPCSTR token)
{
    static const struct {
        LPCSTR letter;
        DWORD kind;
    } kinds[] = {{"S", REG_SZ}, {"M", REG_MULTI_SZ}, {"D", REG_DWORD}, {"B", REG_BINARY}};
    // The whole token must match, so a longer one such as DWORD gives REG_NONE.
    for (const auto& k : kinds)
        if (lstrcmpiA(token, k.letter) == 0) return k.kind;
    return REG_NONE;
}

HRESULT CRegScriptRunner::WriteValue(CKeyHolder& key, LPCSTR valueName, TokenBuffer& token)
{
    TokenBuffer text;
    HRESULT hr = Read(text, kTypeExpected);
    if (FAILED(hr)) return hr;
    DWORD kind = ValueTypeFromLetter(text);
    if (kind == REG_NONE)
        return Fail(DISP_E_EXCEPTION, m_tokenStart, "unknown value type '%.40s' (S, M, D or B expected)", text);
    hr = Read(text, "the value text");
    if (FAILED(hr)) return hr;
    size_t length = std::strlen(text);
    // `failure` tells that the value's bytes could not be made, `code` is what the registry
    // answered; at most one of them is set.
    HRESULT failure = S_OK;
    LONG code = 0;
    switch (kind) {
    case REG_SZ:
        // The size counts the NUL: abc is stored as 4 bytes.
        code = key.SetValue(valueName, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(length + 1));
        break;
    case REG_BINARY:
        if (length % 2) return Fail(E_FAIL, m_tokenStart, "a binary value needs an even number of hex digits");
        code = WriteBinary(key, valueName, text, length, &failure);
        break;
    case REG_DWORD: {
        ULONG number = 0;
        failure = DwordFromText(text, &number);
        if (SUCCEEDED(failure))
            code = key.SetValue(valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        break;
    }
    case REG_MULTI_SZ:
        code = WriteMulti(key, valueName, text, length, &failure);
        break;
    }
    if (FAILED(failure)) {
        if (kind == REG_DWORD && failure != E_OUTOFMEMORY)
            return Fail(failure, m_tokenStart, "'%.40s' is not an unsigned 32-bit number", text);
        return Fail(failure, m_tokenStart, "out of memory");
    }
    if (code != 0) return FailRegistry(code, m_tokenStart, "cannot write", valueName);
    return Read(token, kAfterValue);
}

HRESULT CRegScriptRunner::SkipValueSpec(TokenBuffer& token)
{
    // Without '=' there is no value, and the token stays for the caller to read as what comes
    // next.
    if (token[0] != '=') return S_OK;
    HRESULT hr = Read(token, kTypeExpected);
    if (FAILED(hr)) return hr;
    // A check of the script also refuses what registration would refuse.
    DWORD kind = ValueTypeFromLetter(token);
    if (m_strict && kind == REG_NONE)
        return Fail(DISP_E_EXCEPTION, m_tokenStart, "unknown value type '%.40s' (S, M, D or B expected)", token);
    TokenBuffer text;
    hr = Read(text, "the value text");
    if (FAILED(hr)) return hr;
    if (m_strict && kind == REG_BINARY && std::strlen(text) % 2)
        return Fail(E_FAIL, m_tokenStart, "a binary value needs an even number of hex digits");
    ULONG number;
    if (m_strict && kind == REG_DWORD && FAILED(hr = DwordFromText(text, &number)))
        return Fail(hr, m_tokenStart, "'%.40s' is not an unsigned 32-bit number", text);
    return Read(token, kAfterValue);
}
