// query: one key's values, or one value, in the lines that export writes.
#include <cstdio>

#include "Command.h"
#include "KeyPath.h"
#include "RegeditExport.h"
#include "Report.h"
#include "StoreSnapshot.h"
#include "registrar/KeyHolder.h"
#include "registrar/RootKeyNames.h"

namespace {

int Run(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2) return ReportUsage("query needs KEY, or KEY NAME");
    KeyPath path;
    std::string error;
    if (!ParseKeyPath(args[0], KeyPathUse::AnyKey, &path, &error)) return ReportUsage("query: " + error);
    StoreSnapshot snapshot;
    if (snapshot.Begun()) return ReportStoreFailure("query", snapshot.Begun());
    CKeyHolder key;
    if (LONG rc = key.OpenKey(path.root, path.subKey.empty() ? nullptr : path.subKey.c_str(), KEY_READ))
        return ReportRegistryFailure("query", path, rc);
    KeyPath stored;
    if (LONG rc = StoredSpelling(path, &stored)) return ReportRegistryFailure("query", path, rc);
    std::vector<RegValue> values;
    if (LONG rc = ReadValues(key.Key(), &values)) return ReportRegistryFailure("query", path, rc);
    if (args.size() == 1) {
        std::string text = KeyLine(RootKeyLongName(stored.root), stored.names) + "\n";
        for (const RegValue& value : values) text += ValueLine(value) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const std::string wanted = args[1] == "@" ? "" : args[1];
    for (const RegValue& value : values)
        if (lstrcmpiA(value.name.c_str(), wanted.c_str()) == 0) {
            std::printf("%s\n", ValueLine(value).c_str());
            return 0;
        }
    return ReportRegistryFailure("query", path, ERROR_FILE_NOT_FOUND, &wanted);
}

const CommandRegistration registered{{
    "query", "query KEY [NAME]",
    "Shows KEY's line and its values as export writes them, or only its value NAME (@ for the\n"
    "      default value).",
    Run}};

}  // namespace
