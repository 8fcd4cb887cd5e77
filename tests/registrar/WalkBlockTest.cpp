/*
 * Runs registrar scripts in both directions, registering and unregistering, and compares the
 * result code and the key tree left under HKEY_CLASSES_ROOT with what is expected. Short scripts
 * sit in a table that one test walks; an entry may register a first script to prepare the
 * registry, and the tree is read after the second. Separate tests cover a read-only key, very deep
 * nesting, the server's own script files and overlong key names, the last partly through a
 * registry wrapper that shortens names. A failed registration is undone, so the tree after a
 * failure shows how far the undoing got.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "ScriptFixture.h"
#include "platform/posix/base/faults.h"

namespace {

// One run of the engine: `before`, unless null, is registered and must succeed, then `script` runs
// in the direction that `doRegister` gives, and its result and the final tree are compared.
struct WalkCase {
    const char* what;
    const char* before;  // registered first, when given
    const char* script;
    bool doRegister;
    // Unsigned, so that failure codes, whose top bit is set, can be written as plain hexadecimal
    // constants; the test casts the engine's result to match.
    uint32_t result;
    // A key is written as its path and a value as key|name=kind:data, with @ for the default
    // value. "A|@=S:x" is the default string x of A, and "|V=D:7" is a value of the root itself,
    // whose path is empty.
    std::vector<std::string> tree;  // HKCR afterwards
};

// 0x80020009 is DISP_E_EXCEPTION, the answer to a malformed script. Undoing works per root block:
// in `HKCR { A } HKCR { B { C = s x } D = q y }` the second block fails at the kind q, so B and C,
// made just before, are removed, while A from the first block stays. Unregistering keeps a key
// that still has subkeys: with A holding B and C and a script naming only A and B, B goes and both
// A and A\C remain.
const WalkCase kWalkCases[] = {
    {"an empty script touches nothing", nullptr, "", true, S_OK, {}},
    {"a script of blanks has no root name", nullptr, " \t\r\n", true, 0x80020009, {}},
    {"key, default value and subkey", nullptr, "HKCR { A = s x { B } }", true, S_OK, {"A", "A\\B", "A|@=S:x"}},
    {"registering twice leaves the same state", "HKCR { A = s x { B } }", "HKCR { A = s x { B } }", true, S_OK,
     {"A", "A\\B", "A|@=S:x"}},
    {"unregistering deletes bottom-up", "HKCR { A = s x { B } }", "HKCR { A = s x { B } }", false, S_OK, {}},
    {"a subkey the script does not name keeps its parent", "HKCR { A { B C } }", "HKCR { A = s x { B } }", false,
     S_OK, {"A", "A\\C"}},
    {"NoRemove keeps an emptied key", "HKCR { A { B } }", "HKCR { NoRemove A { B } }", false, S_OK, {"A"}},
    {"unregistering absent keys succeeds", nullptr, "HKCR { A = s x { B { C } } }", false, S_OK, {}},
    {"ForceRemove recreates the key afresh", "HKCR { A = s old { Old { Deep } } }",
     "HKCR { ForceRemove A = s new { B } }", true, S_OK, {"A", "A\\B", "A|@=S:new"}},
    {"ForceRemove spares CLSID", "HKCR { CLSID { X } }", "HKCR { ForceRemove CLSID { Y } }", true, S_OK,
     {"CLSID", "CLSID\\X", "CLSID\\Y"}},
    {"Delete spares software at any depth", "HKCR { A { Software { X } } }", "HKCR { A { Delete software } }", true,
     S_OK, {"A", "A\\Software", "A\\Software\\X"}},
    {"Delete removes a tree and ignores its value", "HKCR { A { X } B }", "HKCR { Delete A = s ignored }", true, S_OK,
     {"B"}},
    {"Delete of an absent key is no failure", nullptr, "HKCR { Delete A B }", true, S_OK, {"B"}},
    {"Delete is a plain key entry when unregistering", "HKCR { A }", "HKCR { Delete A }", false, S_OK, {}},
    {"CLSID is not protected from unregistration", "HKCR { CLSID }", "HKCR { CLSID }", false, S_OK, {}},
    {"a value entry is deleted by unregistration", "HKCR { A { val V = s x val W = s y } }",
     "HKCR { NoRemove A { val V = s x } }", false, S_OK, {"A", "A|W=S:y"}},
    {"an absent value is no failure", "HKCR { A }", "HKCR { NoRemove A { val V = s x } }", false, S_OK, {"A"}},
    {"NoRemove keeps a value", "HKCR { A { val V = s x } }", "HKCR { NoRemove A { NoRemove val V = s x } }", false,
     S_OK, {"A", "A|V=S:x"}},
    {"values of a deleted key go with it", "HKCR { A { val V = s x } }", "HKCR { A }", false, S_OK, {}},
    {"a value at the top of a root block belongs to the root", nullptr, "HKCR { val V = d 7 }", true, S_OK,
     {"|V=D:7"}},
    {"the second root block fails and only it is undone", nullptr, "HKCR { A } HKCR { B { C = s x } D = q y }", true,
     0x80020009, {"A"}},
    {"a failing first root block leaves the second unread", nullptr, "HKCR { A = q } HKCR { B }", true, 0x80020009,
     {}},
    {"a key name with a backslash", nullptr, "HKCR { A\\B }", true, 0x80020009, {}},
    {"a backslash after ForceRemove fails before removing", "HKCR { A { B } }", "HKCR { ForceRemove A\\B }", true,
     0x80020009, {"A", "A\\B"}},
    {"a backslash fails unregistration too", "HKCR { A }", "HKCR { A\\B }", false, 0x80020009, {"A"}},
    {"two closing braces close one block; the undoing stops where the run did", nullptr, "HKCR { A { B }}", true,
     0x80020009, {"A"}},
    {"an unknown root name", nullptr, "HKXX { A }", true, 0x80020009, {}},
    {"a root name without a block", nullptr, "HKCR A", true, 0x80020009, {}},
    {"root names in any case, short or long", nullptr, "hkey_classes_root { A } hkcr { B }", true, S_OK, {"A", "B"}},
    {"a quoted keyword is the keyword", "HKCR { A }", "HKCR { 'NoRemove' A }", false, S_OK, {"A"}},
    {"NoRemove after ForceRemove is a keyword again", nullptr, "HKCR { ForceRemove NoRemove A }", true, S_OK, {"A"}},
    {"a key named Delete after NoRemove", nullptr, "HKCR { NoRemove Delete }", true, S_OK, {"Delete"}},
    {"a value name without '='", nullptr, "HKCR { A val V s x }", true, 0x80020009, {}},
    {"each key entry replaces the current key", nullptr, "HKCR { A B { C } }", true, S_OK, {"A", "B", "B\\C"}},
    {"a block after Delete belongs to the last key entry", nullptr, "HKCR { A Delete X { C } }", true, S_OK,
     {"A", "A\\C"}},
    {"a block after a value with no key before it fails", nullptr, "HKCR { val V = s x { B } }", true, 0x80070006,
     {}},
    {"a key named by a quoted token with blanks and braces", nullptr, "HKCR { 'a { b }' = s 'it''s' }", true, S_OK,
     {"a { b }", "a { b }|@=S:it's"}},
    {"the value's placeholder is expanded", nullptr, "HKCR { A = s '%MODULE%' }", true, S_OK,
     {"A", "A|@=S:\"C:\\O'Brien\\TarnLauncher.exe\""}},
    {"a failing value rolls back its root block", "HKCR { Keep }", "HKCR { A { B = s x C = b 123 } }", true,
     0x80004005, {"Keep"}},
};

}  // namespace

TEST_F(ScriptTest, WalksScriptsToTheirRegistryStates)
{
    // Each case runs twice, the second time recording a diagnostic, which must change nothing.
    ScriptDiagnostic found;
    // The null pass comes first; the cast gives the initializer list a single pointer type to
    // deduce.
    for (ScriptDiagnostic* diagnostic : {(ScriptDiagnostic*)nullptr, &found})
        for (const WalkCase& c : kWalkCases) {
            // The fixture's set-up is repeated by hand because the framework runs it once per
            // test, while the expected tree of each case assumes that nothing is left from the
            // case before.
            SetUp();
            // The preparing script runs without a diagnostic, so what `found` holds at the check
            // below comes from the script under test.
            m_diagnostic = nullptr;
            if (c.before) {
                // The braces belong to the macro: ASSERT_EQ expands to an if/else, and a failure
                // here leaves the whole test, so the remaining cases do not run.
                ASSERT_EQ(Register(c.before), S_OK) << c.what;
            }
            m_diagnostic = diagnostic;
            EXPECT_EQ((uint32_t)Run(c.script, c.doRegister), c.result) << c.what;
            EXPECT_EQ(Tree(), Lines(c.tree)) << c.what;
            if (diagnostic) {
                // The recorded result must equal the returned one for successful runs as well, so
                // a failure kept from the previous case would show up here.
                EXPECT_EQ((uint32_t)found.result, c.result) << c.what;
            }
        }
}

// B and C are created before the script reaches A, whose value can't be written. The run ends with
// 0x80070005, access denied, and the undoing takes B and C away again, while A, which was there
// beforehand, stays.
TEST_F(ScriptTest, ReadableButNotWritableKeyFailsAtItsFirstValueAndRollsBack)
{
    ASSERT_EQ(Register("HKCR { A }"), S_OK);
    // Has to follow the registration above, which creates the key that is made read-only here.
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "A", true), ERROR_SUCCESS);
    EXPECT_EQ((uint32_t)Register("HKCR { B { C } A = s x }"), 0x80070005u);
    EXPECT_EQ(Tree(), Lines({"A"}));
}

// Checks the limit from both sides: 20000 blocks nested in one another must fail with a result
// code, and exactly kMaxBlockDepth of them must still work in both directions.
TEST_F(ScriptTest, NestingIsBoundedInsteadOfExhaustingTheStack)
{
    std::string deep = "HKCR {";
    for (int i = 0; i < 20000; ++i) deep += " k {";
    // Unregistering goes first, on a registry without these keys, so the limit must be met by
    // reading the script even where there is nothing to delete.
    EXPECT_EQ((uint32_t)Unregister(deep.c_str()), 0x80020009u);
    EXPECT_EQ((uint32_t)Register(deep.c_str()), 0x80020009u);
    // The rollback meets the same failure before it reaches any deletion, so the keys made
    // before the limit stay: one per block that could be entered.
    std::string tree = Tree();
    // Each key takes one line of the tree. With a limit of 3, the block of HKCR and two blocks of
    // k could be entered, each creating one k, which makes three keys; the block of the third k is
    // refused.
    EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), kMaxBlockDepth);
    // Clears away the keys that the failed run left, which would otherwise still be there at the
    // final comparison with an empty tree.
    SetUp();

    std::string deepest = "HKCR {";
    // Starts at 1 because the block of HKCR already counts as the first level. The closing loop
    // starts at 0, since that block needs its brace too.
    for (int i = 1; i < kMaxBlockDepth; ++i) deepest += " k {";
    for (int i = 0; i < kMaxBlockDepth; ++i) deepest += " }";
    EXPECT_EQ(Register(deepest.c_str()), S_OK);
    EXPECT_EQ(Unregister(deepest.c_str()), S_OK);
    EXPECT_EQ(Tree(), "");
}

namespace {

// Reads a file of the source tree unchanged; binary mode keeps its line ends as they are. A file
// that can't be opened gives an empty string, so callers have to check for that.
std::string SourceFile(const char* path)
{
    std::ifstream file(std::string(TARN_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// Runs the two script files of the server together, as one registration would use them, and lists
// the complete tree so that an extra key fails the test as much as an absent one.
TEST_F(ScriptTest, ServerScriptsRegisterAndUnregister)
{
    const std::string appId = SourceFile("resources/AppID.rgs"), launch = SourceFile("resources/Launch.rgs");
    // An empty script succeeds and touches nothing, so without these two checks an unreadable file
    // would show up only as a confusing difference between the trees.
    ASSERT_FALSE(appId.empty());
    ASSERT_FALSE(launch.empty());
    const std::string app = "{A9E2106B-4C7D-4F3A-8B15-6D0C2E9F47A8}", cls = "CLSID\\{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}",
                      clsid = "{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}";
    EXPECT_EQ(Register(appId.c_str()), S_OK);
    EXPECT_EQ(Register(launch.c_str()), S_OK);
    EXPECT_EQ(Tree(), Lines({
                          "AppID",
                          "AppID\\TarnLauncher.EXE",
                          "AppID\\TarnLauncher.EXE|AppID=S:" + app,
                          "AppID\\" + app,
                          "AppID\\" + app + "|@=S:TarnLauncher",
                          "CLSID",
                          cls,
                          cls + "|@=S:Launch Class",
                          cls + "|AppID=S:" + app,
                          cls + "\\ProgID",
                          cls + "\\ProgID|@=S:TarnLauncher.Launch.1",
                          cls + "\\VersionIndependentProgID",
                          cls + "\\VersionIndependentProgID|@=S:TarnLauncher.Launch",
                          cls + "\\Programmable",
                          cls + "\\LocalServer32",
                          cls + "\\LocalServer32|@=S:\"C:\\O'Brien\\TarnLauncher.exe\"",
                          cls + "\\TypeLib",
                          cls + "\\TypeLib|@=S:{C4B81F3E-2A6D-4E09-9F72-1E5D83A06BC2}",
                          "TarnLauncher.Launch",
                          "TarnLauncher.Launch|@=S:Launch Class",
                          "TarnLauncher.Launch\\CLSID",
                          "TarnLauncher.Launch\\CLSID|@=S:" + clsid,
                          "TarnLauncher.Launch\\CurVer",
                          "TarnLauncher.Launch\\CurVer|@=S:TarnLauncher.Launch.1",
                          "TarnLauncher.Launch.1",
                          "TarnLauncher.Launch.1|@=S:Launch Class",
                          "TarnLauncher.Launch.1\\CLSID",
                          "TarnLauncher.Launch.1\\CLSID|@=S:" + clsid,
                      }));
    // Undone in the reverse order of registration. The parents AppID and CLSID survive, although
    // nothing is left below them.
    EXPECT_EQ(Unregister(launch.c_str()), S_OK);
    EXPECT_EQ(Unregister(appId.c_str()), S_OK);
    EXPECT_EQ(Tree(), Lines({"AppID", "CLSID"}));
}

namespace {

// The store keeps names of at most 255 bytes; this registry stands for one that takes longer
// ones (as Windows does for 255 double-byte characters) by storing each long name under a
// short stand-in. A name cut short finds no stand-in.
class LongNameRegistry final : public IRegistry {
public:
    LONG OpenKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) override
    {
        return m_system.OpenKey(parent, Short(name), access, result);
    }
    LONG CreateKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) override
    {
        return m_system.CreateKey(parent, Short(name), access, result);
    }
    LONG CloseKey(HKEY key) override { return m_system.CloseKey(key); }
    LONG DeleteKey(HKEY parent, LPCSTR name, REGSAM viewBits) override
    {
        return m_system.DeleteKey(parent, Short(name), viewBits);
    }
    LONG EnumKey(HKEY key, DWORD index, LPSTR name, DWORD* nameSize) override
    {
        return m_system.EnumKey(key, index, name, nameSize);
    }
    LONG CountSubKeys(HKEY key, DWORD* count) override { return m_system.CountSubKeys(key, count); }
    LONG SetValue(HKEY key, LPCSTR name, DWORD kind, const BYTE* data, DWORD size) override
    {
        // Names of values pass unchanged; only names of keys are replaced.
        return m_system.SetValue(key, name, kind, data, size);
    }
    LONG DeleteValue(HKEY key, LPCSTR name) override { return m_system.DeleteValue(key, name); }

private:
    // Returns a null or short name itself, otherwise a pointer into m_short that holds until the
    // next long name is converted. The methods above use it at once, within a single call.
    const char* Short(LPCSTR name)
    {
        if (!name || std::strlen(name) < 200) return name;
        m_short = "long" + std::to_string(std::hash<std::string>()(name));
        return m_short.c_str();
    }

    IRegistry& m_system = SystemRegistry();
    std::string m_short;
};

}  // namespace

TEST_F(ScriptTest, UnregistrationDeletesALongKeyNameWhole)
{
    LongNameRegistry registry;
    const std::string name(300, 'n');
    const std::string standIn = "A\\long" + std::to_string(std::hash<std::string>()(name));
    const std::string script = "HKCR { A { " + name + " = s x } }";
    // The order matters: the second pass removes what the first one created.
    for (BOOL doRegister : {TRUE, FALSE}) {
        auto text = Exact(script);
        // Built directly instead of through the fixture's Register, so that the runner can be
        // given the wrapper as its registry.
        CRegScriptRunner runner(&m_registrar, registry);
        EXPECT_EQ(runner.RunScript(text.get(), doRegister), S_OK);
        EXPECT_EQ(Tree(), doRegister ? Lines({"A", standIn, standIn + "|@=S:x"}) : "");
    }
}

TEST_F(ScriptTest, KeyTheRegistryRefusesFailsBothWays)
{
    // The store refuses names over 255 bytes with ERROR_INVALID_PARAMETER. The undoing meets
    // the same refusal inside A's block, so A, which it would delete only afterwards, stays.
    const std::string script = "HKCR { A { " + std::string(300, 'n') + " { B } } }";
    // 0x80070057 is ERROR_INVALID_PARAMETER as an HRESULT: the store's own error comes through,
    // not the code for a malformed script.
    EXPECT_EQ((uint32_t)Register(script.c_str()), 0x80070057u);
    EXPECT_EQ(Tree(), Lines({"A"}));
    EXPECT_EQ((uint32_t)Unregister(script.c_str()), 0x80070057u);
    EXPECT_EQ(Tree(), Lines({"A"}));
    // Without the long name in the script, A can be deleted, so it was only the refusal below it
    // that kept it.
    EXPECT_EQ(Unregister("HKCR { A }"), S_OK);
    EXPECT_EQ(Tree(), "");
}
