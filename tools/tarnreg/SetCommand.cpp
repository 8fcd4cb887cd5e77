/*
 * Creates a registry key and, when asked, writes one value to it. Run checks the arguments and
 * encodes the data into raw bytes first, so a usage error is returned before the store is touched.
 * Only then is the key created or opened and the value written through the same handle.
 */
#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include "Command.h"
#include "KeyPath.h"
#include "PrintableText.h"
#include "Report.h"
#include "registrar/KeyHolder.h"

namespace {

// Both the lookup and the list in the unknown-kind message are taken from this table.
const struct {
    const char* name;
    DWORD type;
} kKinds[] = {{"sz", REG_SZ}, {"expand_sz", REG_EXPAND_SZ}, {"binary", REG_BINARY}, {"dword", REG_DWORD}, {"multi_sz", REG_MULTI_SZ}};

bool ParseDword(const std::string& text, std::string* bytes)
{
    // strtoull accepts a minus sign and wraps the number round, so "-1" has to be refused here.
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is ten.
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || number > 0xFFFFFFFFull) return false;
    // Lowest byte first, as a REG_DWORD is stored: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) *bytes += (char)((number >> (8 * i)) & 0xFF);
    return true;
}

// "de,ad,be,ef" or "deadbeef".
bool ParseHex(const std::string& text, std::string* bytes)
{
    // Commas are dropped wherever they stand, so "d,ea,d" reads as "dead". Empty text succeeds
    // with no bytes.
    std::string digits;
    for (char c : text)
        if (c != ',') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char pair[3] = {digits[i], digits[i + 1], 0};
        char* end = nullptr;
        long byte = std::strtol(pair, &end, 16);
        // strtol takes a leading sign or space, so "+5" would otherwise pass as the byte 5; *end
        // catches characters that are no hex digits.
        if (*end || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return false;
        *bytes += (char)byte;
    }
    return true;
}

int Run(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() == 2) return ReportUsage("set needs KEY, or KEY NAME KIND DATA");
    KeyPath path;
    std::string error;
    if (!ParseKeyPath(args[0], KeyPathUse::AnyKey, &path, &error)) return ReportUsage("set: " + error);
    DWORD type = 0;
    std::string data;
    if (args.size() > 2) {
        const std::string& kind = args[2];
        bool known = false;
        // "REG_SZ" as reg.exe and regedit name it, or "sz".
        std::string name = strncasecmp(kind.c_str(), "REG_", 4) == 0 ? kind.substr(4) : kind;
        for (const auto& k : kKinds)
            if (strcasecmp(name.c_str(), k.name) == 0) type = k.type, known = true;
        if (!known) {
            std::string kinds;
            for (const auto& k : kKinds) kinds += std::string(kinds.empty() ? "" : ", ") + k.name;
            return ReportUsage("unknown value kind '" + Printable(kind) + "'; the kinds are " + kinds +
                               " (or REG_SZ, REG_DWORD... as reg.exe names them)");
        }
        // There are at least three arguments here, so this cannot wrap below zero. After the check
        // args[3] exists for the kinds with a single text, while multi_sz may have none.
        size_t count = args.size() - 3;
        if (type != REG_MULTI_SZ && count != 1) return ReportUsage(kind + " takes exactly one DATA");
        if (type == REG_MULTI_SZ) {
            // Each text gets its NUL and one more ends the list: "a" and "b" become "a\0b\0\0".
            for (size_t i = 3; i < args.size(); ++i) data += args[i] + '\0';
            data += '\0';
        } else if (type == REG_DWORD) {
            if (!ParseDword(args[3], &data)) return ReportUsage("'" + args[3] + "' is not a 32-bit number");
        } else if (type == REG_BINARY) {
            if (!ParseHex(args[3], &data)) return ReportUsage("'" + args[3] + "' is not hex bytes");
        } else {
            // The closing NUL is part of the stored data, so "abc" is written as 4 bytes.
            data = args[3] + '\0';
        }
    }
    CKeyHolder key;
    // A path without a subkey means the root itself, which can only be opened, not created.
    LPCSTR subKey = path.subKey.empty() ? nullptr : path.subKey.c_str();
    LONG rc = subKey ? key.CreateKey(path.root, subKey, KEY_READ | KEY_WRITE)
                     : key.OpenKey(path.root, nullptr, KEY_READ | KEY_WRITE);
    if (rc) return ReportRegistryFailure("set", path, rc);
    if (args.size() == 1) return 0;
    // A null name addresses the default value.
    LPCSTR name = args[1] == "@" ? nullptr : args[1].c_str();
    // WriteMultiString gets no length, so the double NUL built above has to mark the end.
    rc = type == REG_MULTI_SZ ? key.WriteMultiString(name, data.c_str())
                              : key.SetValue(name, type, (const BYTE*)data.data(), (DWORD)data.size());
    const std::string shown = args[1] == "@" ? "" : args[1];
    if (rc) return ReportRegistryFailure("set", path, rc, &shown);
    return 0;
}

const CommandRegistration registered{{
    "set", "set KEY [NAME KIND DATA...]",
    "Creates KEY and the keys on its path when missing; with NAME (@ for the default value),\n"
    "      writes that value: KIND sz or expand_sz with one text, dword with a number (0x for hex),\n"
    "      binary with hex bytes (de,ad or dead), multi_sz with any number of texts. The kinds\n"
    "      may also be named as reg.exe names them: REG_SZ, REG_DWORD and so on.",
    Run}};

}  // namespace
