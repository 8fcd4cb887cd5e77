/*
 * Calls the registry functions on an in-memory store and pins down the error code and result of
 * each case. Tests write through the fixture's helpers or the Reg calls, then judge the write by
 * what later open, query and enumerate calls return. The store is replaced around each test, so
 * tests can reuse names without meeting each other's keys. Handles live in Key objects that close
 * them at the end of their scope; a test that closes one by hand must set h to null afterwards, or
 * it would be closed twice. Several tests build up state step by step, so the order of their calls
 * and table rows matters.
 */
#include <thread>
#include <vector>

#include "platform/posix/base/faults.h"
#include "tests/registry/registry_fixture.h"

using StoreTest = FreshStore;

TEST_F(StoreTest, NamesKeepTheirCaseAndCompareWithoutIt)
{
    Key created, opened;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\MixedCase", created), ERROR_SUCCESS);
    ASSERT_EQ(SetString(created, "ValueName", "first"), ERROR_SUCCESS);
    // Differs from the first name only in case, so it replaces that value instead of adding a
    // second one.
    ASSERT_EQ(SetString(created, "VALUENAME", "second"), ERROR_SUCCESS);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase", 0, KEY_READ, &opened), ERROR_SUCCESS);
    LONG rc = 0;
    EXPECT_EQ(GetString(opened, "valuename", &rc), "second");

    char name[64];
    // On entry this is the room in the buffer, on success the length without the terminator: 64
    // goes in and 9 comes back for "MixedCase". It therefore has to be set again before each call.
    DWORD chars = sizeof(name);
    Key software;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &software), ERROR_SUCCESS);
    ASSERT_EQ(RegEnumKeyExA(software, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "MixedCase");
    EXPECT_EQ(chars, 9u);
    // A replaced value keeps the name it was created with, and there is only one.
    chars = sizeof(name);
    ASSERT_EQ(RegEnumValueA(opened, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ValueName");
    chars = sizeof(name);
    // Index 1 would be the second value; the end of the list here proves that the two writes left
    // only one.
    EXPECT_EQ(RegEnumValueA(opened, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(StoreTest, KeyNamesAreLimitedTo255BytesPerPathComponent)
{
    // The limit holds for each component, not for the whole path: "A\" plus 255 characters is 257
    // bytes long and still accepted.
    const std::string longest(255, 'k'), tooLong(256, 'k');
    struct Case {
        std::string path;
        LONG expected;
    } cases[] = {
        {longest, ERROR_SUCCESS},
        {"A\\" + longest, ERROR_SUCCESS},
        {tooLong, ERROR_INVALID_PARAMETER},
        {"A\\" + tooLong + "\\B", ERROR_INVALID_PARAMETER},
        {"\\Leading", ERROR_INVALID_PARAMETER},
        {"Double\\\\Slash", ERROR_INVALID_PARAMETER},
        {"Trailing\\", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        Key created, opened;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, c.path.c_str(), created), c.expected) << c.path;
        // Opening must give the same answer as creating. A malformed path is an invalid parameter
        // here as well, not merely a key that was not found.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, KEY_READ, &opened), c.expected) << c.path;
    }
    // Nothing of a refused path was created on the way.
    Key a;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &a), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(a, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // The one subkey is the 255-byte name from the second case. The refused path below "A" added
    // nothing, not even its first components.
    EXPECT_EQ(subKeys, 1u);
}

TEST_F(StoreTest, PathsSplitAtBackslashCharactersNotAtTrailBytes)
{
    // Under code page 932, 0x95 0x5C is one character whose trail byte equals a backslash.
    tarn::CodePageScope cp(932);
    Key created, opened, parent;
    // Splitting at every 0x5C byte would cut this character in half and leave an empty component
    // at the end, which is refused as a trailing backslash.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Outer\\\x95\x5C", created), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Outer", 0, KEY_READ, &parent), ERROR_SUCCESS);
    char name[16];
    DWORD chars = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The two bytes come back as one whole name, so they were stored as a single key below
    // "Outer".
    EXPECT_STREQ(name, "\x95\x5C");
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Outer\\\x95\x5C", 0, KEY_READ, &opened), ERROR_SUCCESS);
    // A lead byte at the very end takes nothing past the terminator with it.
    Key dangling;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "Outer\\\x95", dangling), ERROR_SUCCESS);
}

TEST_F(StoreTest, AHandleDoesOnlyWhatItWasOpenedFor)
{
    Key setup;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Rights", setup), ERROR_SUCCESS);
    ASSERT_EQ(SetString(setup, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(CreateOnly(setup, "Child"), ERROR_SUCCESS);

    // Each row gives the access asked for, then the results expected from setting a value,
    // deleting an absent one, querying a value and enumerating subkeys.
    struct Case {
        REGSAM access;
        LONG set, remove, query, enumerate;
    } cases[] = {
        {KEY_READ, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS},
        {KEY_WRITE, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        Key key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Rights", 0, c.access, &key), ERROR_SUCCESS);
        EXPECT_EQ(SetString(key, "w", "y"), c.set) << std::hex << c.access;
        // The value never exists, so ERROR_FILE_NOT_FOUND means that the access check let the call
        // through, and ERROR_ACCESS_DENIED that it stopped the call first.
        EXPECT_EQ(RegDeleteValueA(key, "absent"), c.remove) << std::hex << c.access;
        DWORD size = 0;
        // With no buffer the call only asks for the size, which still needs the right to query.
        EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), c.query) << std::hex << c.access;
        char name[16];
        DWORD chars = sizeof(name);
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), c.enumerate)
            << std::hex << c.access;
    }
}

TEST_F(StoreTest, AReadOnlyKeyRefusesEveryWriteAlsoThroughHandlesOpenedBefore)
{
    // Opened for reading and writing before the key is made read-only. The refusals through this
    // handle show that the flag is checked at each write and not just when a key is opened.
    Key before;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "Guarded", before), ERROR_SUCCESS);
    ASSERT_EQ(SetString(before, "kept", "1"), ERROR_SUCCESS);
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "Guarded", true), ERROR_SUCCESS);

    Key writable, readable, child;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Guarded", 0, KEY_READ | KEY_WRITE, &writable), ERROR_ACCESS_DENIED);
    // The key exists, so this would only open it, but Create asks for write access by default and
    // is refused for that.
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, "Guarded", writable), ERROR_ACCESS_DENIED);
    // A refused call leaves no handle behind, so there is nothing to close.
    EXPECT_EQ(writable.h, nullptr);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Guarded", 0, KEY_READ, &readable), ERROR_SUCCESS);
    EXPECT_EQ(SetString(before, "new", "2"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(before, "kept"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Create(before, "Child", child), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Guarded"), ERROR_ACCESS_DENIED);
    LONG rc = 0;
    EXPECT_EQ(GetString(readable, "kept", &rc), "1");

    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CLASSES_ROOT, "Guarded", false), ERROR_SUCCESS);
    // Clearing the flag is enough: the old handle writes again without being reopened.
    EXPECT_EQ(SetString(before, "new", "2"), ERROR_SUCCESS);
    EXPECT_EQ(Create(before, "Child", child), ERROR_SUCCESS);
}

TEST_F(StoreTest, AHandleToADeletedKeyReportsKeyDeletedEvenAfterTheNameIsReused)
{
    Key doomed, again, sub;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Doomed", doomed), ERROR_SUCCESS);
    ASSERT_EQ(SetString(doomed, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Doomed"), ERROR_SUCCESS);
    // The new key has the same path but is another key; the old handle must not slide over to it.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Doomed", again), ERROR_SUCCESS);

    char name[16];
    DWORD chars = sizeof(name), size = 0;
    EXPECT_EQ(SetString(doomed, "v", "y"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(doomed, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExA(doomed, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(Create(doomed, "Sub", sub), ERROR_KEY_DELETED);
    // Without a name this would open the handle's own key again, and that key is gone.
    EXPECT_EQ(RegOpenKeyExA(doomed, nullptr, 0, KEY_READ, &sub), ERROR_KEY_DELETED);
    // The new key of the same name starts empty: the values went with the old one.
    EXPECT_EQ(RegQueryValueExA(again, "v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Closing still works on a handle whose key was deleted, so the handle itself is not lost with
    // the key.
    EXPECT_EQ(RegCloseKey(doomed.h), ERROR_SUCCESS);
    // Keeps the destructor from closing the handle a second time.
    doomed.h = nullptr;
}

TEST_F(StoreTest, DeletingIsRefusedForKeysWithSubkeysAndForRoots)
{
    Key leaf;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Parent\\Leaf", leaf), ERROR_SUCCESS);
    // The rows run in order on one store. "Parent" is refused while it has a subkey, goes once
    // "parent\LEAF" has been deleted, and is not found the third time. An empty name means the
    // root itself and is denied, while a null name is an invalid parameter.
    struct Case {
        HKEY parent;
        const char* name;
        LONG expected;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "Parent", ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "Absent", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, "", ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, nullptr, ERROR_INVALID_PARAMETER},
        {HKEY_LOCAL_MACHINE, "parent\\LEAF", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "Parent", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "Parent", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) EXPECT_EQ(RegDeleteKeyA(c.parent, c.name), c.expected) << (c.name ? c.name : "null");
}

TEST_F(StoreTest, AbsentKeysAndValuesAreNotFound)
{
    Key key, none;
    ASSERT_EQ(Create(HKEY_USERS, "Present", key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "Present\\Absent", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
    // A failed open leaves the handle null.
    EXPECT_EQ(none.h, nullptr);
    EXPECT_EQ(RegQueryValueExA(key, "absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null name means the key's unnamed default value, which does not exist until it is set.
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "absent"), ERROR_FILE_NOT_FOUND);
    // The roots are separate trees.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Present", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, EnumerationRunsInNameOrderAndReportsTheEndAndShortBuffers)
{
    Key parent;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "List", parent), ERROR_SUCCESS);
    // Created in an order that is not the expected one. Sorting by plain bytes would fail as well,
    // since it puts "Bravo" and "Charlie" before "alpha".
    for (const char* name : {"delta", "Bravo", "alpha", "Charlie", "echo"}) ASSERT_EQ(CreateOnly(parent, name), ERROR_SUCCESS);
    const char* order[] = {"alpha", "Bravo", "Charlie", "delta", "echo"};

    // In order, out of order and backwards, the same index names the same key.
    for (DWORD index : {0u, 1u, 2u, 3u, 4u, 2u, 4u, 3u, 0u, 1u}) {
        char name[16];
        DWORD chars = sizeof(name);
        ASSERT_EQ(RegEnumKeyExA(parent, index, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_STREQ(name, order[index]) << index;
    }
    char name[16];
    DWORD chars = sizeof(name);
    // Five keys have the indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExA(parent, 5, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    chars = 5;  // "alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 6;
    EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(StoreTest, ValuesKeepTheirKindAndBytesAndReportTheSizeTheyNeed)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Values", key), ERROR_SUCCESS);
    // The zero bytes at the start and in the middle would cut the data short if it were handled as
    // text.
    const BYTE bytes[] = {0, 1, 0, 0xFF};
    ASSERT_EQ(RegSetValueExA(key, "bin", 0, REG_BINARY, bytes, sizeof(bytes)), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // Null data is accepted only with a length of 0, as in the line above; here four bytes are
    // announced and none given.
    EXPECT_EQ(RegSetValueExA(key, "bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "BIN", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 4u);
    BYTE out[4] = {};
    // One byte too few. The failed call still reports the 4 bytes needed, and the next query uses
    // that size as it stands.
    size = 3;
    EXPECT_EQ(RegQueryValueExA(key, "bin", nullptr, nullptr, out, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(RegQueryValueExA(key, "bin", nullptr, nullptr, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(0, memcmp(out, bytes, sizeof(bytes)));
    // A size that cannot be right for the empty value, so the 0 checked below must have been
    // written by the call.
    size = 99;
    ASSERT_EQ(RegQueryValueExA(key, "empty", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
}

TEST_F(StoreTest, OpeningWithoutANameGivesASecondIndependentHandle)
{
    Key first, second;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Twice", first, KEY_READ), ERROR_SUCCESS);
    // The new handle gets the access asked for here, not that of the handle it is opened from:
    // `first` can only read, yet `second` can write.
    ASSERT_EQ(RegOpenKeyExA(first, nullptr, 0, KEY_WRITE, &second), ERROR_SUCCESS);
    EXPECT_NE(first.h, second.h);
    EXPECT_EQ(SetString(second, "v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(second.h), ERROR_SUCCESS);
    // A closed handle is no longer known, so closing it again is an error, not a silent success.
    EXPECT_EQ(RegCloseKey(second.h), ERROR_INVALID_HANDLE);
    second.h = nullptr;
    LONG rc = 0;
    // Both handles refer to the same key, so the first reads what was written through the second,
    // even after that one was closed.
    EXPECT_EQ(GetString(first, "v", &rc), "x");
}

TEST_F(StoreTest, ClosingARootDoesNothingAndBadHandlesAreRefused)
{
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA,
                      HKEY_CURRENT_CONFIG, HKEY_DYN_DATA}) {
        EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
        Key key;
        // Creating a key after the close shows that the root can still be used.
        EXPECT_EQ(Create(root, "StillThere", key), ERROR_SUCCESS);
    }
    Key key;
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA((HKEY)(ULONG_PTR)0x1234, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    // This is the number right after HKEY_DYN_DATA, the last of the roots above, so a range check
    // that reached one too far would take it for a root.
    EXPECT_EQ(RegOpenKeyExA((HKEY)(ULONG_PTR)0x80000007u, "x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(StoreTest, PlannedFailuresStopTheCallBeforeItWrites)
{
    tarn::faults::Scope scope;
    Key key, absent;
    // Must come before the failures are planned: Create calls RegCreateKeyExA and would use up the
    // one meant for "Sub".
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Faulty", key), ERROR_SUCCESS);
    tarn::faults::FailNext(tarn::faults::Point::RegSetValueExA, ERROR_CANTWRITE);
    tarn::faults::FailNext(tarn::faults::Point::RegCreateKeyExA, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetString(key, "v", "x"), ERROR_CANTWRITE);
    EXPECT_EQ(Create(key, "Sub", absent), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    // No failure is planned for queries and opens, so "not found" here is the store's own answer:
    // neither refused call left anything behind.
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(key, "Sub", 0, KEY_READ, &absent), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, ThreadsShareTheStoreAndItsHandles)
{
    Key shared;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Threads", shared), ERROR_SUCCESS);
    std::vector<std::thread> threads;
    // Each thread takes its own copy of t, because the loop goes on changing the variable while
    // the threads run. The names, such as "t2_17", therefore never clash.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                Key key;
                // Failures are not reported inside the thread; a key that could not be created
                // shows in the count below.
                if (Create(shared, name.c_str(), key) == ERROR_SUCCESS) SetString(key, nullptr, name);
            }
        });
    for (std::thread& thread : threads) thread.join();
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 4 threads with 50 keys each give 200; fewer would mean that a create failed or was lost.
    EXPECT_EQ(subKeys, 200u);
}
