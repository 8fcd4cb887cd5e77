/*
 * Converts GUIDs to and from braced text, with Data1 to Data3 written as numbers, highest digit
 * first, and Data4 byte by byte.
 */
#include "base/guid_text.h"

namespace tarn {

std::string GuidText(REFGUID guid)
{
    // By hand, as decimal.h writes numbers.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // Fills from the last digit backwards, taking four bits each time: 0x1A2B over 8 digits gives
    // 00001A2B.
    auto put = [&](size_t at, uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, value >>= 4) text[at + (size_t)i] = kDigits[value & 0xF];
    };
    put(1, guid.Data1, 8);
    put(10, guid.Data2, 4);
    put(15, guid.Data3, 4);
    put(20, guid.Data4[0], 2);
    put(22, guid.Data4[1], 2);
    for (int i = 0; i < 6; ++i) put(25 + 2 * (size_t)i, guid.Data4[2 + i], 2);
    return text;
}

bool ParseGuidText(const std::string& text, GUID* guid)
{
    static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof kShape - 1) return false;
    uint8_t bytes[16];
    int nibbles = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (kShape[i] != 'X') {
            if (c != kShape[i]) return false;
            continue;
        }
        int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (value < 0) return false;
        // The first digit of a pair assigns the whole byte, so the array needs no clearing: A then
        // 5 gives A0, then A5.
        if (nibbles % 2 == 0) bytes[nibbles / 2] = (uint8_t)(value << 4);
        else bytes[nibbles / 2] |= (uint8_t)value;
        ++nibbles;
    }
    // Written only after the whole text has passed, so a refused text leaves the caller's GUID as
    // it was.
    guid->Data1 = (DWORD)bytes[0] << 24 | (DWORD)bytes[1] << 16 | (DWORD)bytes[2] << 8 | bytes[3];
    guid->Data2 = (WORD)(bytes[4] << 8 | bytes[5]);
    guid->Data3 = (WORD)(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace tarn
