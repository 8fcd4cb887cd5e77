// import: a .reg file into the store, tried on a copy first and then written as one run.
#include <memory>

#include "ChildKey.h"
#include "Command.h"
#include "InputFile.h"
#include "RegFileReader.h"
#include "Report.h"
#include "StoreCopy.h"
#include "registrar/RootKeyNames.h"

namespace {

// The joined subKey serves the error messages; the keys themselves are walked name by name, since
// a name may hold a 5C byte that would split a joined path.
KeyPath PathOf(const RegFileEntry& entry)
{
    KeyPath path{entry.root, entry.names, ""};
    for (const std::string& name : entry.names) path.subKey += (path.subKey.empty() ? "" : "\\") + name;
    return path;
}

// Applies the entries; on a refusal reports it (naming the file's line) and returns the exit code.
class Importer {
public:
    explicit Importer(const std::string& file) : m_file(file) {}

    int Apply(const std::vector<RegFileEntry>& entries)
    {
        // Order matters: a value entry goes to the key that the latest OpenKey entry left in
        // m_key. The first failure stops the pass, with the earlier entries already applied.
        for (const RegFileEntry& entry : entries)
            if (int failure = Step(entry)) return failure;
        return 0;
    }

private:
    int Step(const RegFileEntry& entry)
    {
        const std::string where = "import " + m_file + ":" + std::to_string(entry.line) + ":";
        switch (entry.kind) {
        case RegFileEntry::Kind::OpenKey: {
            m_key = std::make_unique<CKeyHolder>();
            m_key->Lend(entry.root);
            m_path = PathOf(entry);
            for (const std::string& name : entry.names) {
                auto child = std::make_unique<CKeyHolder>();
                if (LONG rc = CreateChild(m_key->Key(), name, child.get())) return ReportRegistryFailure(where, m_path, rc);
                // The parent holder is replaced only after the child is open, because CreateChild
                // needs the parent's handle.
                m_key = std::move(child);
            }
            return 0;
        }
        case RegFileEntry::Kind::DeleteKey: {
            // The open key may lie in the tree being deleted, so it is let go first. A later value
            // entry needs a new OpenKey entry before it, which ReadRegFile ensures.
            m_key.reset();
            KeyPath path = PathOf(entry);
            auto parent = std::make_unique<CKeyHolder>();
            parent->Lend(entry.root);
            // Stops one name short of the end: for A, B, C it opens A and then B, and C is deleted
            // from B.
            for (size_t i = 0; i + 1 < entry.names.size(); ++i) {
                auto child = std::make_unique<CKeyHolder>();
                LONG rc = OpenChild(parent->Key(), entry.names[i], KEY_READ | KEY_WRITE, child.get());
                if (rc == ERROR_FILE_NOT_FOUND) return 0;  // nothing to delete
                if (rc) return ReportRegistryFailure(where, path, rc);
                parent = std::move(child);
            }
            // back() needs a name, and the reader refuses the delete of a root.
            LONG rc = parent->DeleteTree(entry.names.back().c_str());
            if (rc && rc != ERROR_FILE_NOT_FOUND) return ReportRegistryFailure(where, path, rc);
            return 0;
        }
        case RegFileEntry::Kind::SetValue: {
            LPCSTR name = entry.value.name.empty() ? nullptr : entry.value.name.c_str();
            LONG rc = m_key->SetValue(name, entry.value.type, (const BYTE*)entry.value.data.data(), (DWORD)entry.value.data.size());
            return rc ? ReportRegistryFailure(where, m_path, rc, &entry.value.name) : 0;
        }
        case RegFileEntry::Kind::DeleteValue: {
            LONG rc = m_key->DeleteValue(entry.value.name.empty() ? nullptr : entry.value.name.c_str());
            // Deleting a value that is not there counts as done, as with a missing key.
            return rc && rc != ERROR_FILE_NOT_FOUND ? ReportRegistryFailure(where, m_path, rc, &entry.value.name) : 0;
        }
        }
        return 0;
    }

    std::string m_file;
    // Set by an OpenKey entry and null after a DeleteKey entry; the value steps use it unchecked.
    std::unique_ptr<CKeyHolder> m_key;
    KeyPath m_path;
};

int Run(const std::vector<std::string>& args)
{
    if (args.size() != 1) return ReportUsage("import needs one FILE.reg (or - for stdin)");
    std::string bytes, error;
    if (!ReadInputFile(args[0], &bytes, &error)) return ReportError(error);
    std::vector<RegFileEntry> entries;
    const std::string file = InputName(args[0]);
    if (!ReadRegFile(bytes, &entries, &error)) return ReportError(file + ": " + error + "; nothing was written");
    {
        StoreCopy copy;
        if (copy.Begun()) return ReportStoreFailure("cannot copy the store for a dry run", copy.Begun());
        // The comma operator adds this line to the entry's own report but returns the entry's exit
        // code.
        if (int failure = Importer(file).Apply(entries)) return ReportError("import: nothing was written"), failure;
    }
    // Other programs see the whole import or nothing of it.
    tarn::registry::ScopedRun run;
    if (run.Begun()) return ReportStoreFailure("import", run.Begun());
    // A fresh Importer carries no key handle over from the dry run, whose copy has ended with the
    // block above.
    if (int failure = Importer(file).Apply(entries)) return failure;
    // Reached only when every entry was applied; an error in ending the run fails the import.
    if (LONG rc = run.End()) return ReportStoreFailure("import", rc);
    return 0;
}

const CommandRegistration registered{{
    "import", "import FILE.reg",
    "Writes the keys and values of a .reg file (REGEDIT4 or Windows Registry Editor Version\n"
    "      5.00; UTF-8 or UTF-16LE; CRLF or LF) into the store: [KEY] creates a key, [-KEY]\n"
    "      deletes one with everything below it, NAME=- deletes a value. The file is read whole\n"
    "      and tried on a copy of the store first; then it is written as one run, which other\n"
    "      programs see whole or not at all.",
    Run}};

}  // namespace
