/*
 * Deletes one value, or one key with or without the tree below it. Run sorts options from operands
 * and lets their count decide: two name a value, one names a key. A value is deleted through its
 * own key, a key through its parent, inside a run whose end decides whether the deletion counts.
 */
#include "Command.h"
#include "KeyPath.h"
#include "PrintableText.h"
#include "Report.h"
#include "registrar/KeyHolder.h"

namespace {

int DeleteValue(const KeyPath& path, const std::string& name)
{
    CKeyHolder key;
    LONG rc = key.OpenKey(path.root, path.subKey.empty() ? nullptr : path.subKey.c_str(), KEY_WRITE);
    // A null name stands for the default value, which the user writes as @.
    if (!rc) rc = key.DeleteValue(name == "@" ? nullptr : name.c_str());
    const std::string shown = name == "@" ? "" : name;
    return rc ? ReportRegistryFailure("delete", path, rc, &shown) : 0;
}

int DeleteKey(const KeyPath& path, bool recursive)
{
    KeyPath parentPath = path.Parent();
    CKeyHolder parent, key;
    // Opening the key itself first reports a missing key under its own path, before the parent is
    // touched.
    if (LONG rc = key.OpenKey(path.root, path.subKey.c_str(), KEY_READ)) return ReportRegistryFailure("delete", path, rc);
    // The store refuses the delete of a key with subkeys too; asking first gives the reason.
    if (!recursive && KeyHasChildren(key.Key()))
        return ReportError("delete " + Printable(path.FullName()) +
                           ": the key has subkeys; 'delete --recursive' deletes it with everything below it");
    // No handle of this command stays on the key while its parent deletes it.
    key.CloseKey();
    LPCSTR parentName = parentPath.subKey.empty() ? nullptr : parentPath.subKey.c_str();
    if (LONG rc = parent.OpenKey(path.root, parentName, KEY_READ | KEY_WRITE))
        return ReportRegistryFailure("delete", parentPath, rc);
    // A tree goes whole or not at all, also when this process is killed half-way.
    tarn::registry::ScopedRun run;
    if (run.Begun()) return ReportRegistryFailure("delete", path, run.Begun());
    LONG rc = recursive ? parent.DeleteTree(path.Leaf().c_str()) : parent.DeleteChild(path.Leaf().c_str());
    // The run is ended after a failed delete too; its result is used only when the delete itself
    // succeeded, so the first error is the one reported.
    if (LONG ended = run.End(); !rc) rc = ended;
    return rc ? ReportRegistryFailure("delete", path, rc) : 0;
}

int Run(const std::vector<std::string>& args)
{
    std::vector<std::string> operands;
    bool recursive = false;
    for (const std::string& arg : args) {
        if (arg == "--recursive" || arg == "-r")
            recursive = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return ReportUsage("delete: unknown option '" + Printable(arg) + "'");
        else
            operands.push_back(arg);
    }
    if (operands.empty() || operands.size() > 2) return ReportUsage("delete needs KEY, or KEY NAME");
    KeyPath path;
    std::string error;
    // Parent() and Leaf() need at least one name, so a lone root is refused unless a value is to
    // be deleted from it.
    KeyPathUse use = operands.size() == 2 ? KeyPathUse::AnyKey : KeyPathUse::BelowRoot;
    if (!ParseKeyPath(operands[0], use, &path, &error)) return ReportUsage("delete: " + error);
    if (operands.size() == 2) {
        if (recursive) return ReportUsage("delete: --recursive is for keys, not values");
        return DeleteValue(path, operands[1]);
    }
    return DeleteKey(path, recursive);
}

const CommandRegistration registered{{
    "delete", "delete [--recursive] KEY [NAME]",
    "Deletes KEY with its values, or only its value NAME (@ for the default value). A key that\n"
    "      has subkeys is deleted only with --recursive (-r), which deletes everything below it.",
    Run}};

}  // namespace
