/*
 * Exercises the registry store as a file on disk: its permissions, what survives a reopen, a
 * foreign file, concurrent writers and a killed one, then how its path and an account's home
 * folder are worked out. The store tests point the process at a file in their own folder with
 * UseStore and go through the registry calls from there. Where several processes are needed,
 * forked children write, pipes order them against the parent, and the parent opens the file only
 * after they have been reaped.
 */
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/registry/registry_fixture.h"
#include "tests/support/saved_environment.h"
#include "tests/support/temp_dir.h"

namespace {

// A private folder for one test's store files, removed afterwards.
class FileStore : public FreshStore {
protected:
    void SetUp() override
    {
        FreshStore::SetUp();
        // With an empty folder path, Path("registry.db") would name a file in the filesystem's
        // root.
        ASSERT_FALSE(m_folder.path().empty());
    }
    std::string Path(const char* name) const { return m_folder.path() + "/" + name; }

    tarn::fixture::TempDir m_folder;
};

// Permission bits alone, without the file type. A failed stat gives 0, so comparing with 0600 also
// fails when the file is absent.
mode_t Mode(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A key that can't be opened counts as 0, the same as one without subkeys.
DWORD SubKeyCount(HKEY parent, const char* path)
{
    Key key;
    DWORD count = 0;
    if (RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    return count;
}

// A forked child must not return into the test framework.
template <typename Work>
pid_t Child(Work work)
{
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent. The
    // work's result travels as exit status, true as 0 and false as 1, for ExitedCleanly to read.
    pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    return pid;
}

// Blocks until the child ends. Death by a signal fails as well as a nonzero status.
bool ExitedCleanly(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(FileStore, FoldersAndFilesAreOwnerOnlyWhateverTheUmask)
{
    // With a umask of 0 nothing is masked off, so the modes checked below come from the store's
    // own choice.
    mode_t previous = umask(0);
    std::string path = Path("deep/er/registry.db");
    LONG opened = tarn::registry::UseStore(path.c_str());
    Key key;
    LONG created = Create(HKEY_CURRENT_USER, "Private", key);
    // Restored before the first ASSERT, since a failing one returns at once and would leave the
    // whole test process with a umask of 0.
    umask(previous);
    ASSERT_EQ(opened, ERROR_SUCCESS);
    ASSERT_EQ(created, ERROR_SUCCESS);
    EXPECT_EQ(Mode(Path("deep")), 0700u);
    EXPECT_EQ(Mode(Path("deep/er")), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    // The write-ahead log holds registry data too, so it must be as private as the database.
    EXPECT_EQ(Mode(path + "-wal"), 0600u);
}

TEST_F(FileStore, WhatIsWrittenIsThereWhenTheStoreOpensAgain)
{
    std::string path = Path("registry.db");
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    {
        Key key;
        ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "Kept\\Deeper", key), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key, nullptr, "still here"), ERROR_SUCCESS);
    }
    // Moving to another store first makes the next call open the file anew.
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    Key key;
    // Created as "Kept\\Deeper" and opened in lower case, so the lookup must ignore case too.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "kept\\deeper", 0, KEY_READ, &key), ERROR_SUCCESS);
    LONG rc = 0;
    EXPECT_EQ(GetString(key, "", &rc), "still here");
}

TEST_F(FileStore, AFileThatIsNotAStoreIsReportedNotOverwritten)
{
    std::string path = Path("other.txt");
    std::ofstream(path) << std::string(4096, 'x');
    EXPECT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_BADDB);
    Key key;
    // The failed open must keep showing: later registry calls return the same error instead of
    // landing in some other store.
    EXPECT_EQ(Create(HKEY_CURRENT_USER, "Any", key), ERROR_BADDB);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(4096, 'x'));
}

TEST_F(FileStore, TwoProcessesWritingAtOnceLoseNothing)
{
    std::string path = Path("registry.db");
    constexpr int kEach = 150;
    // Nothing is ever written to this pipe. A read returns 0 only when every copy of the write end
    // is closed, which takes the parent and both children, so neither child starts before the
    // other is running.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c)
        children[c] = Child([&] {
            close(gate[1]);
            char go;
            if (read(gate[0], &go, 1) != 0) return false;  // both start when the gate closes
            if (tarn::registry::UseStore(path.c_str()) != ERROR_SUCCESS) return false;
            for (int i = 0; i < kEach; ++i) {
                // Names such as "c0_0" and "c1_149" never collide between the children, so each
                // lost write lowers a total: 2 * 150 = 300 values and as many subkeys.
                std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
                Key shared, own;
                // Both children create this same key over and over, so creating one that exists
                // must succeed and keep its contents.
                if (Create(HKEY_CURRENT_USER, "Race", shared) != ERROR_SUCCESS) return false;
                if (SetString(shared, name.c_str(), name) != ERROR_SUCCESS) return false;
                if (Create(shared, ("Keys\\" + name).c_str(), own) != ERROR_SUCCESS) return false;
            }
            return true;
        });
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) EXPECT_TRUE(ExitedCleanly(child));

    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(SubKeyCount(HKEY_CURRENT_USER, "Race\\Keys"), 2u * kEach);
    Key race;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Race", 0, KEY_READ, &race), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(race, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 2u * kEach);
}

TEST_F(FileStore, AWriterKilledMidRunLeavesAConsistentStoreWithEveryCommittedWrite)
{
    std::string path = Path("registry.db");
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t writer = Child([&] {
        close(progress[0]);
        if (tarn::registry::UseStore(path.c_str()) != ERROR_SUCCESS) return false;
        for (int i = 0;; ++i) {
            std::string name = "k" + std::to_string(i);
            Key key;
            if (Create(HKEY_LOCAL_MACHINE, ("Killed\\" + name).c_str(), key) != ERROR_SUCCESS) return false;
            if (SetString(key, "n", name) != ERROR_SUCCESS) return false;
            // Sent only after both registry calls have returned, so each number the parent reads
            // stands for a key and value already committed.
            if (write(progress[1], &i, sizeof(i)) != sizeof(i)) return false;
        }
    });
    // While the parent held a write end, its read would block forever if the writer failed early;
    // now it sees end of file.
    close(progress[1]);
    int done = -1;
    // Numbers arrive in order from 0, so the loop normally stops at 200, with 201 keys confirmed
    // and the writer still going.
    while (done < 200 && read(progress[0], &done, sizeof(done)) == sizeof(done)) {
    }
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    // Closed only after the writer is reaped; earlier, its next write could end it with SIGPIPE
    // instead of SIGKILL.
    close(progress[0]);
    // Tells a writer that was killed from one that gave up by itself and exited with 1.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(done, 200);

    sqlite3* db = nullptr;
    // SQLite checks the file directly, apart from the registry code. Without the create flag a
    // missing file is an error, not a new empty database.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ((const char*)sqlite3_column_text(check, 0), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    // At least, not exactly: the writer may have committed more keys after the last number read.
    // With done at 200, keys k0 to k200 make 201.
    EXPECT_GE(SubKeyCount(HKEY_LOCAL_MACHINE, "Killed"), (DWORD)done + 1);
    for (int i = 0; i <= done; ++i) {
        std::string name = "k" + std::to_string(i);
        Key key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("Killed\\" + name).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        LONG rc = 0;
        EXPECT_EQ(GetString(key, "n", &rc), name);
    }
}

TEST(StorePath, FollowsTheEnvironment)
{
    const char* names[] = {"TARN_REGISTRY", "XDG_DATA_HOME", "HOME"};
    tarn::fixture::SavedEnvironment saved{names[0], names[1], names[2]};
    // Null: under the account's home folder.
    const std::string fromAccount = tarn::registry::AccountHome() + "/.local/share/tarn/registry.db";
    // A nonempty first variable wins unchanged, an empty one counts as unset. Next comes the data
    // folder if it is absolute, then the home folder; a relative data folder is passed over. An
    // empty home counts as none.
    struct Case {
        const char* registry;
        const char* dataHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/r.db", "/data", "/home/u", "/x/r.db"},
        {":memory:", nullptr, "/home/u", ":memory:"},
        {"", "/data", "/home/u", "/data/tarn/registry.db"},
        {nullptr, "/data", "/home/u", "/data/tarn/registry.db"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/tarn/registry.db"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/tarn/registry.db"},
        {nullptr, nullptr, "", nullptr},
        {nullptr, "relative", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // In the same order as `names`, which the loop pairs by index.
        const char* values[] = {c.registry, c.dataHome, c.home};
        for (int i = 0; i < 3; ++i) tarn::fixture::SavedEnvironment::Set(names[i], values[i]);
        bool fromItsAccount = false;
        EXPECT_EQ(tarn::registry::StorePath(&fromItsAccount), c.expected ? c.expected : fromAccount);
        // The flag must be true just for the rows that fall back to the account.
        EXPECT_EQ(fromItsAccount, c.expected == nullptr);
    }
}

// What a statically linked server reads in place of the C library's account sources.
TEST(StorePath, AnAccountFileGivesTheHomeOfItsUserOnly)
{
    tarn::fixture::TempDir dir;
    const std::string path = dir.path() + "/passwd";
    // The malformed rows lack a home field or have a user number that is partly letters, empty or
    // 2^32, one past 32 bits. The good ones cover a carriage return at the line's end, a missing
    // shell field and a repeated number, where the first row wins: 1000 gives /home/u, not
    // /home/again.
    std::ofstream(path) << "# not an account\n"
                        << "root:x:0:0:root:/root:/bin/sh\n"
                        << "short:x:7\n"
                        << "odd:x:12a:0::/odd:/bin/sh\n"
                        << "blank:x::0::/blank:/bin/sh\n"
                        << "big:x:4294967296:0::/big:/bin/sh\n"
                        << "u:x:1000:1000:A User,,,:/home/u:/bin/bash\r\n"
                        << "noshell:x:1001:1001::/home/noshell\n"
                        << "again:x:1000:1000::/home/again:/bin/sh\n";
    struct Case {
        uid_t uid;
        const char* home;
    } cases[] = {{0, "/root"}, {1000, "/home/u"}, {1001, "/home/noshell"}, {7, ""}, {12, ""}, {0xFFFFFFFFu, ""}};
    // User 7 has a row but no home field, and 12 must not match "12a"; both give an empty string,
    // as does a file that can't be opened.
    for (const Case& c : cases) EXPECT_EQ(tarn::registry::HomeInAccountFile(path.c_str(), c.uid), c.home) << c.uid;
    EXPECT_EQ(tarn::registry::HomeInAccountFile((dir.path() + "/absent").c_str(), 0), "");
}
