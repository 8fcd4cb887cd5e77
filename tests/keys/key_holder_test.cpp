/*
 * Checks CKeyHolder, which owns or borrows a registry key, together with KeyHasChildren and the
 * root key name lookups. The fixture builds a small tree in an in-memory store, and the tests
 * open, lend and delete keys in it, confirming the results through separate handles.
 * RecordingRegistry sits between a holder and the system registry to show the order and the view
 * bits of deletions. Planned faults show which system function a call depends on and how its error
 * travels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/base/faults.h"
#include "registrar/KeyHolder.h"
#include "registrar/RootKeyNames.h"

namespace {

// The system registry, with a log of the keys it was asked to delete.
class RecordingRegistry final : public IRegistry {
public:
    LONG OpenKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) override
    {
        return SystemRegistry().OpenKey(parent, name, access, result);
    }
    LONG CreateKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* result) override
    {
        return SystemRegistry().CreateKey(parent, name, access, result);
    }
    LONG CloseKey(HKEY key) override { return SystemRegistry().CloseKey(key); }
    LONG DeleteKey(HKEY parent, LPCSTR name, REGSAM viewBits) override
    {
        // Logged before the call is forwarded, so a deletion that the registry refuses is recorded
        // too. deleted and views grow together, and the same index in both means the same request.
        deleted.push_back(name);
        views.push_back(viewBits);
        return SystemRegistry().DeleteKey(parent, name, viewBits);
    }
    LONG EnumKey(HKEY key, DWORD index, LPSTR name, DWORD* size) override
    {
        return SystemRegistry().EnumKey(key, index, name, size);
    }
    LONG CountSubKeys(HKEY key, DWORD* count) override { return SystemRegistry().CountSubKeys(key, count); }
    LONG SetValue(HKEY key, LPCSTR name, DWORD kind, const BYTE* data, DWORD size) override
    {
        return SystemRegistry().SetValue(key, name, kind, data, size);
    }
    LONG DeleteValue(HKEY key, LPCSTR name) override { return SystemRegistry().DeleteValue(key, name); }

    std::vector<std::string> deleted;
    std::vector<REGSAM> views;
};

class KeyHolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        // Creating a deep path also creates the keys above it. The result is Tree with children A
        // and B, A with A1 and A2, A1 with A11, and Other beside Tree without children.
        for (const char* path : {"Tree\\A\\A1\\A11", "Tree\\A\\A2", "Tree\\B", "Other"}) {
            CKeyHolder key;
            ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE), ERROR_SUCCESS) << path;
        }
    }
    // Drops any planned fault that a test left unused, so that it cannot hit the next one.
    void TearDown() override { tarn::faults::Reset(); }

    // Any failure to open counts as absent, not just a missing key.
    static bool Exists(const char* path)
    {
        CKeyHolder key;
        return key.OpenKey(HKEY_CURRENT_USER, path, KEY_READ) == ERROR_SUCCESS;
    }
    // Asks for the subkey count merely to see whether the handle is accepted. Any result other
    // than an invalid handle, a refusal included, counts as open.
    static bool IsOpen(HKEY key)
    {
        DWORD count = 0;
        return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr) != ERROR_INVALID_HANDLE;
    }
};

}  // namespace

TEST_F(KeyHolderTest, OpenKeyHoldsTheNewKeyAndClosesTheOldOneOnlyOnSuccess)
{
    CKeyHolder holder;
    ASSERT_EQ(holder.OpenKey(HKEY_CURRENT_USER, "Tree", KEY_READ), ERROR_SUCCESS);
    HKEY tree = holder.Key();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(KeyHasChildren(tree));

    // A failed open leaves the holder as it was, so the caller can go on using the earlier key.
    EXPECT_EQ(holder.OpenKey(HKEY_CURRENT_USER, "Absent", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(holder.Key(), tree);
    EXPECT_TRUE(IsOpen(tree));

    ASSERT_EQ(holder.OpenKey(HKEY_CURRENT_USER, "Other", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
    EXPECT_NE(holder.Key(), tree);
    // The holder keeps the view bit out of the access mask and drops KEY_READ; deletions need that
    // bit later.
    EXPECT_EQ(holder.ViewBits(), (DWORD)KEY_WOW64_64KEY);
    EXPECT_FALSE(IsOpen(tree));
    EXPECT_FALSE(KeyHasChildren(holder.Key()));

    HKEY other = holder.Key();
    EXPECT_EQ(holder.CloseKey(), ERROR_SUCCESS);
    EXPECT_EQ(holder.Key(), nullptr);
    EXPECT_EQ(holder.ViewBits(), 0u);
    EXPECT_FALSE(IsOpen(other));
    // Closing an empty holder succeeds and does nothing.
    EXPECT_EQ(holder.CloseKey(), ERROR_SUCCESS);
}

TEST_F(KeyHolderTest, OpeningWithoutANameGivesASecondHandleThatClosesOnItsOwn)
{
    CKeyHolder reader;
    ASSERT_EQ(reader.OpenKey(HKEY_CURRENT_USER, "Other", KEY_READ), ERROR_SUCCESS);
    {
        CKeyHolder writer;
        // A null name opens the parent key itself again, with the access asked for here and not
        // that of the reader's handle.
        ASSERT_EQ(writer.OpenKey(reader.Key(), nullptr, KEY_WRITE), ERROR_SUCCESS);
        EXPECT_NE(writer.Key(), reader.Key());
        // The literal's own terminator follows the written one, so the data is the string x and
        // then the empty string that ends the list.
        EXPECT_EQ(writer.WriteMultiString("list", "x\0"), ERROR_SUCCESS);
    }
    EXPECT_TRUE(IsOpen(reader.Key()));
    // Access belongs to the handle: the key was writable through writer, but the reader's handle
    // was opened for reading and is still refused.
    EXPECT_EQ(reader.SetValue("v", REG_SZ, (const BYTE*)"x", 2), ERROR_ACCESS_DENIED);
}

TEST_F(KeyHolderTest, ALentKeyIsNeverClosedByTheHolder)
{
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Tree", 0, KEY_READ | KEY_WRITE, &parent), ERROR_SUCCESS);
    {
        CKeyHolder lent;
        lent.Lend(parent);
        EXPECT_EQ(lent.DeleteTree("B"), ERROR_SUCCESS);
        // For a lent key this lets go of it and reports success; the handle stays open for its
        // owner.
        EXPECT_EQ(lent.CloseKey(), ERROR_SUCCESS);
        // Lent again so that the holder's destructor also meets a borrowed key. The check on
        // parent after the blocks covers both ways of letting go.
        lent.Lend(parent);
    }
    {
        CKeyHolder lent;
        lent.Lend(HKEY_CURRENT_USER);
        // Afterwards the holder is empty, as the null key shows.
        lent.Unlend();
        EXPECT_EQ(lent.Key(), nullptr);
    }
    EXPECT_TRUE(IsOpen(parent));
    EXPECT_FALSE(Exists("Tree\\B"));
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST_F(KeyHolderTest, DeleteTreeRemovesEverythingDeepestFirst)
{
    RecordingRegistry registry;
    CKeyHolder root(registry);
    root.Lend(HKEY_CURRENT_USER);
    // The name is given in lower case although the key was created as Tree: lookup ignores case,
    // and the log shows the caller's spelling for the top key.
    EXPECT_EQ(root.DeleteTree("tree"), ERROR_SUCCESS);
    root.Unlend();
    // Children go before their parent, since a key with subkeys cannot be deleted: A11 frees A1,
    // then A1 and A2 free A, and A and B free the top key.
    std::vector<std::string> expected = {"A11", "A1", "A2", "A", "B", "tree"};
    EXPECT_EQ(registry.deleted, expected);
    EXPECT_FALSE(Exists("Tree"));
    EXPECT_TRUE(Exists("Other"));
}

TEST_F(KeyHolderTest, DeleteTreeOfAMissingKeyChangesNothing)
{
    RecordingRegistry registry;
    CKeyHolder root(registry);
    root.Lend(HKEY_CURRENT_USER);
    EXPECT_EQ(root.DeleteTree("Absent"), ERROR_FILE_NOT_FOUND);
    root.Unlend();
    // The missing key is noticed before any deletion is requested, so the log stays empty.
    EXPECT_TRUE(registry.deleted.empty());
    EXPECT_TRUE(Exists("Tree\\A\\A1\\A11"));
}

// Deletion is not a transaction. A11 and A1 go first, the read-only A2 is then refused, and the
// walk ends there: B is never reached, and nothing already deleted comes back.
TEST_F(KeyHolderTest, DeleteTreeStopsAtTheFirstRefusalAndKeepsWhatItDeleted)
{
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CURRENT_USER, "Tree\\A\\A2", true), ERROR_SUCCESS);
    CKeyHolder root;
    root.Lend(HKEY_CURRENT_USER);
    EXPECT_EQ(root.DeleteTree("Tree"), ERROR_ACCESS_DENIED);
    root.Unlend();
    EXPECT_FALSE(Exists("Tree\\A\\A1"));
    EXPECT_TRUE(Exists("Tree\\A\\A2"));
    EXPECT_TRUE(Exists("Tree\\B"));
}

TEST_F(KeyHolderTest, DeleteChildPassesTheViewBitsAndRefusesAKeyWithSubkeys)
{
    RecordingRegistry registry;
    CKeyHolder tree(registry);
    ASSERT_EQ(tree.OpenKey(HKEY_CURRENT_USER, "Tree", KEY_READ | KEY_WRITE | KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_EQ(tree.DeleteChild("A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(tree.DeleteChild("B"), ERROR_SUCCESS);
    // Two entries, because the refused request for A was logged as well. Each carries just the
    // view bit of the open call, without KEY_READ or KEY_WRITE.
    EXPECT_EQ(registry.views, (std::vector<REGSAM>{KEY_WOW64_32KEY, KEY_WOW64_32KEY}));
}

TEST_F(KeyHolderTest, DeleteChildGoesThroughRegDeleteKeyExA)
{
    // The system registry found RegDeleteKeyExA at run time: a planned failure of that function
    // reaches the caller, and one of RegDeleteKeyA does not.
    CKeyHolder tree;
    ASSERT_EQ(tree.OpenKey(HKEY_CURRENT_USER, "Tree", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
    tarn::faults::FailNext(tarn::faults::Point::RegDeleteKeyExA, ERROR_CANTWRITE);
    EXPECT_EQ(tree.DeleteChild("B"), ERROR_CANTWRITE);
    tarn::faults::FailNext(tarn::faults::Point::RegDeleteKeyA, ERROR_CANTWRITE);
    // B is still there because the first attempt failed before deleting it. The fault planned for
    // RegDeleteKeyA is not used up by this call, so it is reset below.
    EXPECT_EQ(tree.DeleteChild("B"), ERROR_SUCCESS);
    tarn::faults::Reset();
}

TEST_F(KeyHolderTest, WriteMultiStringMeasuresUpToTheEmptyString)
{
    CKeyHolder key;
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Other", KEY_READ | KEY_WRITE), ERROR_SUCCESS);
    // The size counts bytes up to and including the empty string that ends the list. For "two"
    // these are a, 0, b, 0 and 0, which makes 5, and the text after them is not stored. "default"
    // has 7 letters, its terminator and the final one, so 9. An empty list is a single zero byte.
    struct Case {
        const char* name;
        const char* data;
        LONG result;
        DWORD size;
    } cases[] = {
        {"empty", "\0", ERROR_SUCCESS, 1},
        {"two", "a\0b\0\0ignored\0", ERROR_SUCCESS, 5},
        {nullptr, "default\0", ERROR_SUCCESS, 9},
        {"none", nullptr, ERROR_INVALID_DATA, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key.WriteMultiString(c.name, c.data), c.result);
        DWORD type = 0, size = 0;
        // With no data buffer the query returns just the type and the size. A null name asks for
        // the key's default value.
        LONG query = RegQueryValueExA(key.Key(), c.name, nullptr, &type, nullptr, &size);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(query, ERROR_SUCCESS);
            EXPECT_EQ(type, REG_MULTI_SZ);
            EXPECT_EQ(size, c.size) << (c.name ? c.name : "default");
        } else {
            // Null data is refused before anything is written, so no value of that name exists.
            EXPECT_EQ(query, ERROR_FILE_NOT_FOUND);
        }
    }
}

TEST_F(KeyHolderTest, PlannedFailuresReachTheCaller)
{
    CKeyHolder key;
    tarn::faults::FailNext(tarn::faults::Point::RegOpenKeyExA, ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Other", KEY_READ), ERROR_ACCESS_DENIED);
    // The holder was empty before the failed open and stays empty.
    EXPECT_EQ(key.Key(), nullptr);
    ASSERT_EQ(key.OpenKey(HKEY_CURRENT_USER, "Tree", KEY_READ), ERROR_SUCCESS);
    tarn::faults::FailNext(tarn::faults::Point::RegQueryInfoKeyW, ERROR_CANTREAD);
    // KeyHasChildren cannot report an error: a failed query reads as no children. The fault
    // applies once, so the same call on the next line sees Tree's children again.
    EXPECT_FALSE(KeyHasChildren(key.Key()));
    EXPECT_TRUE(KeyHasChildren(key.Key()));
    EXPECT_FALSE(KeyHasChildren(nullptr));
}

TEST(RootKeyNames, FindRootsByShortOrLongNameInAnyCase)
{
    // A name has to match in full. A root followed by a subkey path gives null, and so do the
    // beginning of a long name, the empty string and a null pointer.
    struct Case {
        const char* name;
        HKEY expected;
    } cases[] = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"hkcu", HKEY_CURRENT_USER},
        {"HkLm", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKPD", HKEY_PERFORMANCE_DATA},
        {"HKDD", (HKEY)(ULONG_PTR)0x80000006u},
        {"hkcc", (HKEY)(ULONG_PTR)0x80000005u},
        {"hkey_classes_root", HKEY_CLASSES_ROOT},
        {"HKEY_USERS", HKEY_USERS},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"", nullptr},
        {"HKCR\\CLSID", nullptr},
        {"HKEY_CLASSES", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(RootKeyFromName(c.name), c.expected) << (c.name ? c.name : "null");
    EXPECT_STREQ(RootKeyLongName(HKEY_DYN_DATA), "HKEY_DYN_DATA");
    EXPECT_EQ(RootKeyLongName(nullptr), nullptr);
}
