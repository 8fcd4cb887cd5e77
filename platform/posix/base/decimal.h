// Decimal numbers written and read by hand: the runtime's paths, names and records need nothing
// of printf's and scanf's machinery, whose pages a process would otherwise map on its first
// activation.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarn {

// Digits only (no sign, no space, none missing), at most `max`; false otherwise.
inline bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value)
{
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = (uint64_t)(c - '0');
        if (result > max / 10) return false;
        result *= 10;
        if (digit > max - result) return false;
        result += digit;
    }
    *value = result;
    return true;
}

// Writes `value` at `out`, which has room for its up to 20 digits; the end of what it wrote.
inline char* WriteDecimal(char* out, uint64_t value)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (count) *out++ = digits[--count];
    return out;
}

}  // namespace tarn
