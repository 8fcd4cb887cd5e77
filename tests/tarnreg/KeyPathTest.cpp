// Key paths that name no key, and deletes that would take more than was asked for.
#include "TarnregProcess.h"

namespace {

// A has a value and a subkey B, while C has only a value, so a delete can meet both a key that
// needs --recursive and one that does not.
class KeyPathTest : public TarnregTest {
protected:
    void SetUp() override
    {
        TarnregTest::SetUp();
        for (std::vector<std::string> step : std::vector<std::vector<std::string>>{
                 {"set", "HKCR\\A\\B", "v", "sz", "deep"}, {"set", "HKCR\\A", "@", "sz", "top"},
                 {"set", "HKCR\\C", "w", "dword", "1"}})
            ASSERT_EQ(Tarnreg(step).status, 0) << step[1];
        m_before = ExportAll();
        // Makes sure that the export really shows the keys; two empty texts would make the later
        // comparisons pass without proving anything.
        ASSERT_NE(m_before.find("[HKEY_CLASSES_ROOT\\A\\B]"), std::string::npos) << m_before;
    }
    std::string m_before;
};

}  // namespace

TEST_F(KeyPathTest, PathsWithEmptyNamesAreUsageErrorsForEveryCommand)
{
    // The empty name stands at the end, at the start or between two backslashes, or is the whole
    // path. The last path has no empty name but does not begin with a root key.
    const char* paths[] = {"HKCR\\", "HKCR\\A\\", "HKCR\\\\A", "HKCR\\A\\\\B", "\\HKCR\\A", "HKCR\\\\", "", "CLSID\\A"};
    const std::vector<std::string> commands[] = {{"delete"}, {"delete", "--recursive"}, {"set"}, {"export"},
                                                 {"query"}};
    for (const char* path : paths)
        for (std::vector<std::string> line : commands) {
            // line is a copy for this path alone, and the path goes last, after --recursive where
            // that is given.
            line.push_back(path);
            TarnregResult result = Tarnreg(line);
            EXPECT_EQ(result.status, 2) << line[0] << " '" << path << "'\n" << result.err;
            EXPECT_EQ(result.out, "") << line[0] << " '" << path << "'";
        }
    EXPECT_EQ(ExportAll(), m_before) << "a refused path changed the store";
}

TEST_F(KeyPathTest, ARootIsNeverDeleted)
{
    // A root is refused with status 2, as a usage error, by its short name, its full name and in
    // lower case, and --recursive makes no difference.
    for (const char* root : {"HKCR", "HKEY_CLASSES_ROOT", "hkcr"}) {
        EXPECT_EQ(Tarnreg({"delete", "--recursive", root}).status, 2) << root;
        EXPECT_EQ(Tarnreg({"delete", root}).status, 2) << root;
    }
    EXPECT_EQ(ExportAll(), m_before);
}

TEST_F(KeyPathTest, AKeyWithSubkeysIsDeletedOnlyWhenAskedToRecurse)
{
    TarnregResult refused = Tarnreg({"delete", "HKCR\\A"});
    EXPECT_EQ(refused.status, 1);
    // The refusal has to name the option that would allow the delete.
    EXPECT_NE(refused.err.find("--recursive"), std::string::npos) << refused.err;
    EXPECT_EQ(ExportAll(), m_before);

    EXPECT_EQ(Tarnreg({"delete", "HKCR\\C"}).status, 0) << "a key without subkeys goes with its values";
    EXPECT_EQ(Tarnreg({"delete", "--recursive", "HKCR\\A"}).status, 0);
    // With C and the whole tree of A gone, only the header is left, so B went along with its
    // parent.
    EXPECT_EQ(ExportAll(), "REGEDIT4\n\n");
}
