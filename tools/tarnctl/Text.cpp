/*
 * Converts in two passes each way: a call without a buffer measures the result, and a second fills
 * a string of exactly that size.
 */
#include "Text.h"

HRESULT ToWide(const std::string& text, std::u16string* wide)
{
    wide->clear();
    // The conversion call reports a zero length as an error, so empty text is answered here.
    if (text.empty()) return S_OK;
    int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) return HRESULT_FROM_WIN32(GetLastError());
    wide->resize(static_cast<size_t>(units));
    units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide->data(), units);
    return units > 0 ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

std::string ToNarrow(const OLECHAR* wide, size_t length)
{
    if (!wide || length == 0) return {};
    int units = static_cast<int>(length);
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, units, nullptr, 0, nullptr, nullptr);
    // One '?' for each UTF-16 unit.
    if (bytes <= 0) return std::string(length, '?');
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, units, text.data(), bytes, nullptr, nullptr);
    return text;
}

// SysStringLen takes the BSTR's stored length, so embedded NULs are kept and null counts as empty.
std::string ToNarrow(BSTR text) { return ToNarrow(text, SysStringLen(text)); }
