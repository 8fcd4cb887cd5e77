/*
 * Parses the text of a .reg file into a list of entries, without touching the store. ReadRegFile
 * brings the bytes into the code page, splits them into lines, checks the header and then hands
 * key lines to ParseKeyLine and value lines to ParseValueLine. inKey and deletedKey carry the
 * state between lines, so that a value entry always follows an opened key. The first error stops
 * the reading, and its message names the line.
 */
#include "RegFileReader.h"

#include <cstring>

#include "ScriptText.h"
#include "registrar/RootKeyNames.h"

namespace {

// Writes the message and returns false, so a parser can fail in one return statement.
class LineError {
public:
    explicit LineError(std::string* error) : m_error(error) {}
    bool operator()(size_t line, const std::string& what) const
    {
        *m_error = "line " + std::to_string(line) + ": " + what;
        return false;
    }

private:
    std::string* m_error;
};

// UTF-16LE text to the ANSI code page; false when a character has no form there.
bool FromUtf16(const std::string& bytes, std::string* text)
{
    std::u16string wide;
    // Low byte first: 41 00 gives U+0041. An odd last byte is left out, which is why
    // ParseValueLine checks the size before it calls.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide += (char16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8);
    text->clear();
    if (wide.empty()) return true;
    BOOL defaulted = FALSE;
    // For UTF-8 Windows takes no used-default pointer, so bad surrogates are caught by the flag;
    // for other code pages the pointer reports a replaced character.
    bool unicode = GetACP() == CP_UTF8;
    DWORD flags = unicode ? WC_ERR_INVALID_CHARS : 0;
    LPBOOL usedDefault = unicode ? nullptr : &defaulted;
    // The first call only measures; the second fills text, which is then exactly that long.
    int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr, usedDefault);
    if (size <= 0) return false;
    text->resize((size_t)size);
    WideCharToMultiByte(CP_ACP, flags, wide.data(), (int)wide.size(), text->data(), size, nullptr, usedDefault);
    return !defaulted;
}

std::string Trim(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "de,ad, be" (blanks around the commas allowed; empty for no bytes).
bool ParseHexList(const std::string& text, std::string* bytes)
{
    // Appends to *bytes. An empty list is fine, but an empty item is not: 0a,ff gives two bytes,
    // while 0a, with a trailing comma is refused.
    std::string list = Trim(text);
    if (list.empty()) return true;
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        std::string pair = Trim(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (pair.size() != 2 || HexDigit(pair[0]) < 0 || HexDigit(pair[1]) < 0) return false;
        *bytes += (char)(HexDigit(pair[0]) * 16 + HexDigit(pair[1]));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// A quoted text at `*at` (on the opening quote) with \\ and \" escapes; *at moves past it.
bool ParseQuoted(const std::string& line, size_t* at, std::string* text)
{
    for (size_t i = *at + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            *at = i + 1;
            return true;
        }
        if (line[i] == '\\') {
            if (i + 1 == line.size() || (line[i + 1] != '\\' && line[i + 1] != '"')) return false;
            ++i;
        }
        *text += line[i];
    }
    return false;
}

bool ParseKeyLine(const std::string& line, size_t number, RegFileEntry* entry, const LineError& fail)
{
    std::string path = line.substr(1, line.size() - 2);
    entry->kind = RegFileEntry::Kind::OpenKey;
    if (!path.empty() && path[0] == '-') {
        entry->kind = RegFileEntry::Kind::DeleteKey;
        path.erase(0, 1);
    }
    // Split as in ParseKeyPath, by characters of the code page; but here an empty part is a
    // marker, not an error in itself.
    std::vector<std::string> parts(1);
    for (LPCSTR at = path.c_str(); *at;) {
        LPCSTR next = CharNextA(at);
        if (*at == '\\')
            parts.emplace_back();
        else
            parts.back().append(at, next);
        at = next;
    }
    entry->root = RootKeyFromName(parts[0].c_str());
    if (!entry->root) return fail(number, "the key does not start with a root key name");
    for (size_t i = 1; i < parts.size(); ++i) {
        if (!parts[i].empty()) {
            entry->names.push_back(parts[i]);
            continue;
        }
        // An empty name stands before a name written as hex bytes.
        std::string name;
        // For HKEY_USERS\\83,5c the parts are the root, an empty one and 83,5c; ++i steps to the
        // hex, which becomes one name of two bytes. A NUL is refused because names are passed on
        // as C strings.
        if (++i == parts.size() || !ParseHexList(parts[i], &name) || name.empty() || name.find('\0') != std::string::npos)
            return fail(number, "an empty key name, or one in hex that is not a list of bytes");
        entry->names.push_back(name);
    }
    // Importer takes the last name as the key to delete, so there must be one.
    if (entry->kind == RegFileEntry::Kind::DeleteKey && entry->names.empty())
        return fail(number, "a root key is never deleted");
    return true;
}

bool ParseValueLine(const std::string& line, size_t number, bool version5, RegFileEntry* entry, const LineError& fail)
{
    size_t at = 0;
    RegValue& value = entry->value;
    // Each branch leaves at just behind the name, or on the '=' for a hex name. @ leaves
    // value.name empty, which is how the default value is marked, so the other two refuse an empty
    // name.
    if (line[0] == '@') {
        at = 1;
    } else if (line[0] == '"') {
        if (!ParseQuoted(line, &at, &value.name)) return fail(number, "a value name without its closing quote");
        if (value.name.empty()) return fail(number, "an empty value name; @ names the default value");
    } else if (line.compare(0, 4, "hex:") == 0) {
        size_t equals = line.find('=');
        if (equals == std::string::npos || !ParseHexList(line.substr(4, equals - 4), &value.name) || value.name.empty())
            return fail(number, "a value name in hex that is not a list of bytes");
        at = equals;
    } else {
        return fail(number, "a line that is no key, value or comment");
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size() || line[at] != '=') return fail(number, "'=' expected after the value name");
    std::string data = Trim(line.substr(at + 1));
    // A bare - deletes the value; in quotes it would be the text.
    if (data == "-") {
        entry->kind = RegFileEntry::Kind::DeleteValue;
        return true;
    }
    entry->kind = RegFileEntry::Kind::SetValue;
    if (!data.empty() && data[0] == '"') {
        size_t end = 0;
        std::string text;
        // data is trimmed, so anything left behind the closing quote is an error.
        if (!ParseQuoted(data, &end, &text) || end != data.size())
            return fail(number, "a text value must be one quoted text (\\\\ and \\\" inside)");
        value.type = REG_SZ;
        // The terminating NUL is part of the data: the text ab is three bytes.
        value.data = text + '\0';
        return true;
    }
    if (data.compare(0, 6, "dword:") == 0) {
        std::string digits = data.substr(6);
        // Eight digits fill 32 bits, so number32 cannot overflow.
        if (digits.empty() || digits.size() > 8) return fail(number, "dword: takes 1 to 8 hex digits");
        DWORD number32 = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0) return fail(number, "dword: takes 1 to 8 hex digits");
            number32 = number32 * 16 + (DWORD)HexDigit(c);
        }
        value.type = REG_DWORD;
        // Stored lowest byte first: dword:1f is 31 and becomes 1f 00 00 00.
        for (int i = 0; i < 4; ++i) value.data += (char)((number32 >> (8 * i)) & 0xFF);
        return true;
    }
    size_t colon = data.find(':');
    std::string kind = data.substr(0, colon);
    if (colon == std::string::npos) return fail(number, "unknown value data (\"text\", dword:, hex: or hex(N): expected)");
    if (kind == "hex") {
        value.type = REG_BINARY;
    } else if (kind.size() > 5 && kind.compare(0, 4, "hex(") == 0 && kind.back() == ')') {
        char* end = nullptr;
        unsigned long type = std::strtoul(kind.c_str() + 4, &end, 16);
        // The number must run right up to the closing bracket: hex(2) gives type 2, hex(2x) fails.
        // unsigned long may be 64 bits wide, hence the range check.
        if (end != kind.c_str() + kind.size() - 1 || type > 0xFFFFFFFFul) return fail(number, "hex(N) needs a hex number N");
        value.type = (DWORD)type;
    } else {
        return fail(number, "unknown value data (\"text\", dword:, hex: or hex(N): expected)");
    }
    if (!ParseHexList(data.substr(colon + 1), &value.data)) return fail(number, "hex data must be bytes like 0a,ff");
    // Windows writes the texts of a version 5 file as UTF-16LE; the store keeps them in the code page.
    if (version5 && (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ)) {
        std::string text;
        // UTF-16 needs an even number of bytes; 61 00 00 00 becomes 61 00 in the code page, with
        // its NUL kept.
        if (value.data.size() % 2 || !FromUtf16(value.data, &text))
            return fail(number, "text data that is no UTF-16LE, or has no form in the code page");
        value.data = text;
    }
    return true;
}

}  // namespace

bool ReadRegFile(const std::string& bytes, std::vector<RegFileEntry>* entries, std::string* error)
{
    LineError fail(error);
    std::string text;
    if (LooksLikeUtf16(bytes)) {
        if (bytes[0] == '\xFE') return fail(1, "UTF-16 big-endian is not read; save the file as UTF-16LE or UTF-8");
        // A byte order mark FF FE is skipped; without one the text starts at once.
        size_t mark = bytes[0] == '\xFF' ? 2 : 0;
        if (!FromUtf16(bytes.substr(mark), &text)) return fail(1, "the file holds characters that the code page has not");
    } else {
        text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    }
    // Later steps walk C strings, which a NUL would cut short.
    if (text.find('\0') != std::string::npos) return fail(1, "the file holds a NUL byte");

    std::vector<std::string> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }

    size_t number = 0;
    while (number < lines.size() && Trim(lines[number]).empty()) ++number;
    if (number == lines.size()) return fail(1, "an empty file; REGEDIT4 or Windows Registry Editor Version 5.00 expected");
    std::string header = Trim(lines[number]);
    // The version decides how text given as hex is read: as UTF-16LE in version 5, as it stands in
    // REGEDIT4.
    const bool version5 = header == "Windows Registry Editor Version 5.00";
    if (!version5 && header != "REGEDIT4")
        return fail(number + 1, "REGEDIT4 or Windows Registry Editor Version 5.00 expected first");

    bool inKey = false, deletedKey = false;
    for (++number; number < lines.size(); ++number) {
        // Kept before continuation lines move number on, so messages and entry.line name the line
        // where the entry starts.
        size_t first = number + 1;
        std::string line = Trim(lines[number]);
        if (line.empty() || line[0] == ';') continue;
        RegFileEntry entry;
        entry.line = first;
        if (line[0] == '[') {
            if (line.back() != ']') return fail(first, "a key line must end with ']'");
            if (!ParseKeyLine(line, first, &entry, fail)) return false;
            inKey = true;
            // Values below a [-KEY] line have no key to go to and are refused until the next
            // [KEY].
            deletedKey = entry.kind == RegFileEntry::Kind::DeleteKey;
            entries->push_back(entry);
            continue;
        }
        while (line.back() == '\\' && number + 1 < lines.size()) line = line.substr(0, line.size() - 1) + Trim(lines[++number]);
        if (!inKey) return fail(first, "a value before the first key");
        if (deletedKey) return fail(first, "a value of a key that is being deleted");
        if (!ParseValueLine(line, first, version5, &entry, fail)) return false;
        entries->push_back(entry);
    }
    return true;
}
