// query: one key's values and subkeys, or one value, in the lines that export writes; or one
// value's data alone, for scripts.
#include <cstdio>

#include "ChildKey.h"
#include "Command.h"
#include "ExistingStore.h"
#include "KeyPath.h"
#include "RegeditExport.h"
#include "Report.h"
#include "registrar/KeyHolder.h"
#include "registrar/RootKeyNames.h"

namespace {

// Appends the names in the store's enumeration order and stops at ERROR_NO_MORE_ITEMS, which is
// the normal end; any other error is returned with the names read so far left in the list.
LONG ReadSubKeys(HKEY key, std::vector<std::string>* names)
{
    for (DWORD index = 0;; ++index) {
        char name[1024];  // 255 characters, each up to 2 bytes in 932
        // In and out: the buffer's size before the call, the name's length after it, so it is set
        // anew on each pass.
        DWORD chars = sizeof name;
        LONG rc = RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc) return rc;
        names->emplace_back(name, chars);
    }
}

// The data alone: text as text, multi-strings one per line, numbers in decimal, other kinds
// as hex digits.
std::string RawData(const RegValue& value)
{
    const std::string& data = value.data;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Text ends at the first NUL; without one, find gives npos and substr takes all the data.
        return data.substr(0, data.find('\0')) + "\n";
    case REG_MULTI_SZ: {
        std::string lines;
        // An empty string ends the list: the bytes a 0 b 0 0 give the lines a and b, and at then
        // rests on the last 0.
        for (size_t at = 0; at < data.size() && data[at];) {
            size_t end = data.find('\0', at);
            // The last string may lack its NUL; at then passes the end and the loop stops.
            if (end == std::string::npos) end = data.size();
            lines += data.substr(at, end - at) + "\n";
            at = end + 1;
        }
        return lines;
    }
    case REG_DWORD:
        if (data.size() == 4) {
            // Lowest byte first: 2A 01 00 00 is 0x12A, printed as 298. The unsigned casts keep a
            // byte such as FF from turning negative.
            DWORD number = (DWORD)(unsigned char)data[0] | (DWORD)(unsigned char)data[1] << 8 |
                           (DWORD)(unsigned char)data[2] << 16 | (DWORD)(unsigned char)data[3] << 24;
            return std::to_string(number) + "\n";
        }
        // A dword of another length has no number to show and falls to the hex digits below.
        break;
    }
    std::string hex;
    char pair[3];
    for (unsigned char c : data) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex + "\n";
}

int Run(const std::vector<std::string>& given)
{
    std::vector<std::string> args;
    bool raw = false;
    for (const std::string& arg : given)
        if (arg == "--raw") raw = true;
        else args.push_back(arg);
    if (args.empty() || args.size() > 2) return ReportUsage("query needs KEY, or KEY NAME");
    if (raw && args.size() != 2) return ReportUsage("query --raw needs KEY NAME");
    KeyPath path;
    std::string error;
    if (!ParseKeyPath(args[0], KeyPathUse::AnyKey, &path, &error)) return ReportUsage("query: " + error);
    if (int failure = RequireExistingStore("query")) return failure;
    // Key, values and subkeys are all read while it lives, so they belong to one state of the
    // store.
    tarn::registry::ScopedSnapshot snapshot;
    if (snapshot.Begun()) return ReportStoreFailure("query", snapshot.Begun());
    CKeyHolder key;
    if (LONG rc = key.OpenKey(path.root, path.subKey.empty() ? nullptr : path.subKey.c_str(), KEY_READ))
        return ReportRegistryFailure("query", path, rc);
    // The output shows the key in the spelling StoredSpelling gives, while errors keep the path as
    // the user typed it.
    KeyPath stored;
    if (LONG rc = StoredSpelling(path, &stored)) return ReportRegistryFailure("query", path, rc);
    std::vector<RegValue> values;
    if (LONG rc = ReadValues(key.Key(), &values)) return ReportRegistryFailure("query", path, rc);
    if (args.size() == 1) {
        std::vector<std::string> subKeys;
        if (LONG rc = ReadSubKeys(key.Key(), &subKeys)) return ReportRegistryFailure("query", path, rc);
        std::string text = KeyLine(RootKeyLongName(stored.root), stored.names) + "\n";
        for (const RegValue& value : values) text += ValueLine(value) + "\n";
        // As reg query shows them: a blank line, then each subkey's full path.
        if (!subKeys.empty()) text += "\n";
        for (const std::string& name : subKeys) {
            std::vector<std::string> names = stored.names;
            names.push_back(name);
            std::string line = KeyLine(RootKeyLongName(stored.root), names);
            // KeyLine puts the path in brackets; dropping the first and last character leaves the
            // bare path.
            text += line.substr(1, line.size() - 2) + "\n";
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // An empty name is the default value's, so @ finds it among the values read.
    const std::string wanted = args[1] == "@" ? "" : args[1];
    // Compared without regard to case, as registry names are; the first match is printed.
    for (const RegValue& value : values)
        if (lstrcmpiA(value.name.c_str(), wanted.c_str()) == 0) {
            std::string text = raw ? RawData(value) : ValueLine(value) + "\n";
            std::fwrite(text.data(), 1, text.size(), stdout);
            return 0;
        }
    return ReportRegistryFailure("query", path, ERROR_FILE_NOT_FOUND, &wanted);
}

const CommandRegistration registered{{
    "query", "query KEY [NAME] | query --raw KEY NAME",
    "Shows KEY's line and its values as export writes them, then its subkeys, one full path a\n"
    "      line; or only its value NAME (@ for the default value). With --raw, prints NAME's data\n"
    "      alone: text as it is, multi-strings one per line, a dword in decimal, other kinds as\n"
    "      hex digits. A missing store is an error; query never creates one.",
    Run}};

}  // namespace
