// An empty key name, written as '' or left by a placeholder without a value, names no key: it
// must never reach the registry, where it would stand for the parent key itself.
#include "ScriptFixture.h"

namespace {

struct EmptyNameCase {
    const char* what;
    const char* before;
    const char* script;
    bool doRegister;
    uint32_t result;
    size_t offset;  // of the empty name, in the script as written
    std::vector<std::string> tree;
};

const EmptyNameCase kCases[] = {
    {"ForceRemove of an empty placeholder spares CLSID", "HKCR { CLSID { X } }",
     "HKCR { NoRemove CLSID { ForceRemove '%ID%' = s 'x' } }", true, 0x80020009, 36, {"CLSID", "CLSID\\X"}},
    {"ForceRemove '' spares the root", "HKCR { A { B } }", "HKCR { ForceRemove '' }", true, 0x80020009, 19,
     {"A", "A\\B"}},
    {"Delete '' spares the root", "HKCR { A { B } }", "HKCR { Delete '' }", true, 0x80020009, 14, {"A", "A\\B"}},
    // The undoing stops at the same name, before it would delete A.
    {"an empty key entry fails registration, which is undone", "HKCR { Keep }", "HKCR { A { '' = s x } B }", true,
     0x80020009, 11, {"A", "Keep"}},
    {"an empty key entry fails unregistration and deletes nothing", "HKCR { A { B } }", "HKCR { A { '' B } }",
     false, 0x80020009, 11, {"A", "A\\B"}},
    {"Delete '' fails unregistration and deletes nothing", "HKCR { A }", "HKCR { A { Delete '' } }", false,
     0x80020009, 18, {"A"}},
};

}  // namespace

TEST_F(ScriptTest, EmptyKeyNamesAreRefusedBeforeAnyRegistryCall)
{
    for (const EmptyNameCase& c : kCases) {
        SetUp();
        ASSERT_EQ(m_registrar.PutReplacement(TARN_W("ID"), TARN_W("")), S_OK);
        ASSERT_EQ(Register(c.before), S_OK) << c.what;
        ScriptDiagnostic found;
        m_diagnostic = &found;
        EXPECT_EQ((uint32_t)Run(c.script, c.doRegister), c.result) << c.what;
        m_diagnostic = nullptr;
        EXPECT_EQ(Tree(), Lines(c.tree)) << c.what;
        if (FAILED(c.result)) {
            EXPECT_EQ(found.offset, c.offset) << c.what;
            EXPECT_STREQ(found.message, "a key name must not be empty") << c.what;
        }
    }
}
