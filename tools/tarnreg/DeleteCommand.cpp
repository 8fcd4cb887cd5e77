#include "Command.h"
#include "KeyPath.h"
#include "Report.h"
#include "registrar/KeyHolder.h"

namespace {

int Run(const std::vector<std::string>& args)
{
    if (args.empty() || args.size() > 2) return ReportUsage("delete needs KEY, or KEY NAME");
    KeyPath path;
    if (!ParseKeyPath(args[0], &path)) return ReportUsage("'" + args[0] + "' does not start with a root key name");
    CKeyHolder key;
    LONG rc = 0;
    if (args.size() == 2) {
        rc = key.OpenKey(path.root, path.subKey.empty() ? nullptr : path.subKey.c_str(), KEY_WRITE);
        if (!rc) rc = key.DeleteValue(args[1] == "@" ? nullptr : args[1].c_str());
        return rc ? ReportFailure("delete " + path.FullName() + " " + args[1], HRESULT_FROM_WIN32(rc)) : 0;
    }
    if (path.subKey.empty()) return ReportUsage("a root key cannot be deleted");
    size_t slash = path.subKey.rfind('\\');
    std::string parent = slash == std::string::npos ? std::string() : path.subKey.substr(0, slash);
    std::string leaf = path.subKey.substr(slash + 1);
    rc = key.OpenKey(path.root, parent.empty() ? nullptr : parent.c_str(), KEY_READ | KEY_WRITE);
    if (!rc) rc = key.DeleteTree(leaf.c_str());
    return rc ? ReportFailure("delete " + path.FullName(), HRESULT_FROM_WIN32(rc)) : 0;
}

const CommandRegistration registered{{
    "delete", "delete KEY [NAME]",
    "Deletes KEY with everything below it, or only its value NAME (@ for the default value).", Run}};

}  // namespace
