/*
 * Turns names and data into .reg lines, choosing the readable form where it keeps the bytes whole
 * and hex otherwise. KeyLine and ValueLine build the lines; IsPlainText decides between the forms
 * for names and strings, and HexBytes writes the fallback.
 */
#include "RegeditText.h"

#include <cstdio>

namespace {

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Data(const RegValue& value)
{
    const std::string& data = value.data;
    // The first NUL must be the last byte: "ab" with one NUL is quoted, while "ab" with none or
    // two becomes hex(1): and keeps its exact bytes.
    if (value.type == REG_SZ && !data.empty() && data.find('\0') == data.size() - 1 &&
        IsPlainText(data.substr(0, data.size() - 1)))
        return Quoted(data.substr(0, data.size() - 1));
    if (value.type == REG_DWORD && data.size() == 4) {
        // The bytes are little-endian: 10 00 00 00 gives dword:00000010. A REG_DWORD of another
        // size goes out as hex(4): instead.
        DWORD number = (DWORD)(unsigned char)data[0] | (DWORD)(unsigned char)data[1] << 8 |
                       (DWORD)(unsigned char)data[2] << 16 | (DWORD)(unsigned char)data[3] << 24;
        char text[16];
        std::snprintf(text, sizeof(text), "dword:%08x", (unsigned)number);
        return text;
    }
    if (value.type == REG_BINARY) return "hex:" + HexBytes(data);
    char prefix[24];
    std::snprintf(prefix, sizeof(prefix), "hex(%x):", (unsigned)value.type);
    return prefix + HexBytes(data);
}

}  // namespace

bool IsPlainText(const std::string& text)
{
    for (char c : text)
        if ((unsigned char)c < 0x20 || c == 0x7F) return false;
    // Must come before the conversion, which returns 0 for empty input and would make an empty
    // text count as invalid.
    if (text.empty()) return true;
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0) > 0;
}

std::string HexBytes(const std::string& bytes)
{
    std::string hex;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof(pair), i ? ",%02x" : "%02x", (unsigned char)bytes[i]);
        hex += pair;
    }
    return hex;
}

std::string KeyLine(const std::string& rootName, const std::vector<std::string>& names)
{
    std::string line = "[" + rootName;
    // The names "A" and "\x01" below a root give [ROOT\A\\01]: the doubled backslash marks the hex
    // form.
    for (const std::string& name : names) line += IsPlainText(name) ? "\\" + name : "\\\\" + HexBytes(name);
    return line + "]";
}

std::string ValueLine(const RegValue& value)
{
    std::string name = value.name.empty()          ? std::string("@")
                       : IsPlainText(value.name) ? Quoted(value.name)
                                                 : "hex:" + HexBytes(value.name);
    return name + "=" + Data(value);
}
