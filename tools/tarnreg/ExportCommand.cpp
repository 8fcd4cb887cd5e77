/*
 * Prints the registry, or one key's tree, as text on stdout. Run turns its argument into a list of
 * paths, checks that the store exists, takes a snapshot and lets ExportKey append each path to one
 * string, which is written at the end.
 */
#include <cstdio>

#include "Command.h"
#include "ExistingStore.h"
#include "RegeditExport.h"
#include "Report.h"

namespace {

const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                       HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA};

int Run(const std::vector<std::string>& args)
{
    if (args.size() > 1) return ReportUsage("export takes at most one KEY");
    std::vector<KeyPath> paths;
    if (args.empty()) {
        // Names stay empty, so each entry stands for a root itself; the array's order is the order
        // in the output.
        for (HKEY root : kRoots) paths.push_back(KeyPath{root, {}, ""});
    } else {
        KeyPath path;
        std::string error;
        if (!ParseKeyPath(args[0], KeyPathUse::AnyKey, &path, &error)) return ReportUsage("export: " + error);
        paths.push_back(path);
    }
    // Nothing is printed unless the whole export succeeds, and all of it comes from one
    // state of the store, even while other programs register.
    if (int failure = RequireExistingStore("export")) return failure;
    // It lives until Run returns, so the reads for all the paths fall within it.
    tarn::registry::ScopedSnapshot snapshot;
    if (snapshot.Begun()) return ReportStoreFailure("export", snapshot.Begun());
    std::string text = RegeditHeader();
    for (const KeyPath& path : paths)
        if (LONG rc = ExportKey(path, &text)) return ReportRegistryFailure("export", path, rc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // fwrite may only fill the buffer; flushing here turns an error such as a full disk into a
    // failing exit code.
    return std::fflush(stdout) == 0 ? 0 : ReportFailure("export", E_FAIL);
}

const CommandRegistration registered{{
    "export", "export [KEY]",
    "Prints the whole registry, or KEY and everything below it, as REGEDIT4 text: each key as\n"
    "      [HKEY_...\\Path] followed by its values (@ for the default value, \"name\" for the\n"
    "      others; \"text\", dword:xxxxxxxx, hex:bytes, hex(N):bytes for other kinds) and a blank\n"
    "      line. Names and texts that are no plain text of the code page are written as hex, so\n"
    "      that import gives them back byte for byte. One export reads one state of the store.",
    Run}};

}  // namespace
