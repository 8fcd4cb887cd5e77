/*
 * Reads a decimal number of 32 bits with an optional sign and blanks around it; the locale and
 * flags are ignored, and `value` is written only on success.
 */
#include <cstdint>

#include "text/text.h"

namespace {

bool IsBlank(OLECHAR c) { return c == u' ' || c == u'\t'; }

}  // namespace

HRESULT VarUI4FromStr(LPCOLESTR text, LCID, ULONG, ULONG* value)
{
    if (!text) return E_INVALIDARG;
    if (!value) return E_POINTER;

    const OLECHAR* p = text;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    const OLECHAR* digits = p;
    uint64_t number = 0;
    bool overflow = false;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - u'0');
        // Going on would only grow it; the rest must still be digits for an overflow.
        if (number > UINT32_MAX) {
            overflow = true;
            // Held at 2^32, so the next step gives at most 42949672969 and 64 bits never wrap,
            // however many digits follow.
            number = UINT32_MAX + uint64_t{1};
        }
    }
    if (p == digits) return DISP_E_TYPEMISMATCH;
    while (IsBlank(*p)) ++p;
    if (*p != 0) return DISP_E_TYPEMISMATCH;
    // "-0" is 0 and "-5" overflows. Trailing text was refused above, so "99999999999x" is a type
    // mismatch, not an overflow.
    if (overflow || (negative && number != 0)) return DISP_E_OVERFLOW;
    *value = static_cast<ULONG>(number);
    return S_OK;
}
