// Files that are not our stores, damaged stores and stores in places others can change: each
// is refused with a clear error and left exactly as it was.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "registry/store_control.h"
#include "registry/store.h"
#include "registry/store_trouble.h"
#include "tests/support/temp_dir.h"
#include "tests/registry/registry_fixture.h"

namespace {

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A database made by plain SQLite, as another program would make it.
void MakeDatabase(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class StoreSafety : public FreshStore {
protected:
    std::string Path(const std::string& name) const { return m_dir.path() + "/" + name; }
    tarn::fixture::TempDir m_dir;
};

TEST_F(StoreSafety, AFileThatIsNotOursIsRefusedAndLeftByteForByte)
{
    struct Case {
        const char* what;
        const char* sql;
    };
    const Case cases[] = {
        {"another application's database", "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
                                           "INSERT INTO notes(text) VALUES('mine');"},
        {"user_version 0 with tables of our names", "CREATE TABLE keys(a); CREATE TABLE vals(b); CREATE TABLE more(c);"},
        {"another application's id", "PRAGMA application_id = 1; CREATE TABLE keys(a);"},
        {"our id with a layout we do not know", "PRAGMA application_id = 1415672430; PRAGMA user_version = 99;"
                                                "CREATE TABLE keys(a);"},
    };
    for (const Case& c : cases) {
        std::string path = Path("foreign.db");
        std::filesystem::remove(path);
        MakeDatabase(path, c.sql);
        const std::string before = Bytes(path);
        EXPECT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_BADDB) << c.what;
        EXPECT_NE(TarnRegStoreProblem().find("is not a TarnLauncher registry store"), std::string::npos) << c.what;
        EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Any"), ERROR_BADDB) << c.what;
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        EXPECT_EQ(Bytes(path), before) << c.what;
        EXPECT_FALSE(Exists(path + "-wal")) << c.what << ": no journal-mode change";
    }
}

TEST_F(StoreSafety, AStoreOfTheFirstUnmarkedLayoutIsKeptAndMarked)
{
    std::string path = Path("old.db");
    MakeDatabase(path,
                 "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                 " name TEXT NOT NULL COLLATE NOCASE, readonly INTEGER NOT NULL DEFAULT 0,"
                 " written INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, name));"
                 "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL,"
                 " data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;"
                 "INSERT INTO keys(id, parent, name) VALUES (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'),"
                 " (3, 0, 'HKEY_LOCAL_MACHINE'), (4, 0, 'HKEY_USERS'), (5, 0, 'HKEY_PERFORMANCE_DATA'),"
                 " (6, 0, 'HKEY_CURRENT_CONFIG'), (7, 0, 'HKEY_DYN_DATA'), (8, 2, 'Kept');"
                 "PRAGMA user_version = 1;");
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    Key key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(StoreSafety, ADamagedStoreIsReadButNeverWritten)
{
    std::string path = Path("registry.db");
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Loop\\Key%03d", i);
        ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, name), ERROR_SUCCESS);
    }
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    // One name changed in the table and its index alike: the index now holds a duplicate and
    // is out of order, which only a full check finds.
    std::string bytes = Bytes(path);
    for (size_t at = bytes.find("Key150"); at != std::string::npos; at = bytes.find("Key150", at))
        bytes.replace(at, 6, "Key010");
    Write(path, bytes);

    // Opening reads only the header: a reader is not made to pay for the whole check.
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    Key kept;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Loop", 0, KEY_READ, &kept), ERROR_SUCCESS);
    // Every kind of write is refused before it touches the file, and says why.
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Fresh"), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(TarnRegStoreProblem().find("is damaged"), std::string::npos) << TarnRegStoreProblem();
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Loop\\Key000"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(TarnRegBeginRun(), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(TarnRegUseMemoryCopy(), ERROR_REGISTRY_CORRUPT) << "a dry run of writes meets the same refusal";
    std::string report;
    EXPECT_EQ(TarnRegCheckIntegrity(&report), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(report.find("sqlite_autoindex_keys_1"), std::string::npos) << report;
    EXPECT_EQ(Bytes(path), bytes);
}

TEST_F(StoreSafety, AStoreOthersCanChangeOrALinkIsRefusedWithTheFix)
{
    struct Case {
        const char* what;
        mode_t folderMode, fileMode;
        const char* link;  // the store's name is a link to this, when given
        const char* journalLink;
        LONG expected;
        const char* hint;
    };
    const Case cases[] = {
        {"a private folder and file", 0700, 0600, nullptr, nullptr, ERROR_SUCCESS, ""},
        {"a folder that group members can write", 0770, 0600, nullptr, nullptr, ERROR_ACCESS_DENIED, "chmod go-w"},
        {"a folder that everybody can write", 0777, 0600, nullptr, nullptr, ERROR_ACCESS_DENIED, "chmod go-w"},
        {"a sticky folder like /tmp with a file of ours", 01777, 0600, nullptr, nullptr, ERROR_SUCCESS, ""},
        {"a file that group members can write", 0700, 0620, nullptr, nullptr, ERROR_ACCESS_DENIED, "chmod go-w"},
        {"a sticky folder with a file others can write", 01777, 0606, nullptr, nullptr, ERROR_ACCESS_DENIED,
         "chmod go-w"},
        {"a link to nowhere", 0700, 0, "elsewhere/created.db", nullptr, ERROR_ACCESS_DENIED, "symbolic link"},
        {"a link to a file of ours", 0700, 0, "elsewhere/real.db", nullptr, ERROR_ACCESS_DENIED, "symbolic link"},
        {"a journal that is a link", 0700, 0600, nullptr, "elsewhere/wal", ERROR_ACCESS_DENIED, "symbolic link"},
    };
    for (const Case& c : cases) {
        std::string folder = Path("store");
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(Path("elsewhere"));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
        Write(Path("elsewhere/real.db"), "");
        std::string path = folder + "/registry.db";
        if (c.link) {
            ASSERT_EQ(symlink(Path(c.link).c_str(), path.c_str()), 0);
        } else {
            Write(path, "");
            ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        }
        if (c.journalLink) {
            ASSERT_EQ(symlink(Path(c.journalLink).c_str(), (path + "-wal").c_str()), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

        EXPECT_EQ(tarn::registry::UseStore(path.c_str()), c.expected) << c.what;
        EXPECT_NE(TarnRegStoreProblem().find(c.hint), std::string::npos) << c.what << ": " << TarnRegStoreProblem();
        ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
        EXPECT_FALSE(Exists(Path("elsewhere/created.db"))) << c.what << ": nothing is made where a link points";
        EXPECT_EQ(Bytes(Path("elsewhere/real.db")), "") << c.what;
        EXPECT_FALSE(Exists(Path("elsewhere/wal"))) << c.what;
        chmod(folder.c_str(), 0700);
    }
}

}  // namespace

// The real cause of a store that cannot be used, in place of a verdict on what it holds.
TEST(StoreTrouble, EachCauseIsNamedWithItsFix)
{
    using tarn::registry::StoreFacts;
    StoreFacts sound;
    StoreFacts missing, unreadable, full, readOnly, lockedJournals;
    missing.exists = false;
    unreadable.readable = false;
    unreadable.mode = 0200;
    full.freeBytes = 4096;
    readOnly.writable = false;
    readOnly.mode = 0400;
    lockedJournals.lockedJournals = {"/s/r.db-wal", "/s/r.db-shm"};
    lockedJournals.journalModes = {0400, 0400};
    struct {
        const char* what;
        StoreFacts facts;
        std::string text;  // expected inside; empty: no trouble
    } cases[] = {
        {"a sound store", sound, ""},
        {"a missing store", missing, "there is no store at '/s/r.db'"},
        {"an unreadable store", unreadable, "'/s/r.db' cannot be read (mode 0200); run chmod u+rw '/s/r.db'"},
        {"a full disk", full, "no space left on the disk that holds '/s/r.db' (4096 bytes free)"},
        {"a read-only store", readOnly, "'/s/r.db' cannot be written (mode 0400); run chmod u+w '/s/r.db'"},
        {"journals left read-only", lockedJournals,
         "journal files '/s/r.db-wal' '/s/r.db-shm' cannot be written (mode 0400, 0400, left from a time the store was "
         "read-only); run chmod u+w '/s/r.db-wal' '/s/r.db-shm'"},
    };
    for (const auto& c : cases) {
        std::string text = tarn::registry::DescribeStoreTrouble("/s/r.db", c.facts);
        if (c.text.empty())
            EXPECT_EQ(text, "") << c.what;
        else
            EXPECT_NE(text.find(c.text), std::string::npos) << c.what << "\n" << text;
        EXPECT_EQ(text.find("not a TarnLauncher"), std::string::npos) << c.what;
    }
}

TEST_F(StoreSafety, JournalsAreOwnerOnlyEvenBesideAStoreThatIsReadOnlyForNow)
{
    // SQLite gives new journals the store's mode of the moment; a store made read-only for a
    // while must not leave read-only journals behind once it is writable again.
    const std::string store = Path("registry.db");
    ASSERT_EQ(tarn::registry::UseStore(store.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(store + suffix);
    ASSERT_EQ(chmod(store.c_str(), 0400), 0);
    // verify reads a store that cannot be written, and leaves its journals behind.
    std::string report;
    EXPECT_EQ(tarn::registry::Store::CheckFile(store, &report), ERROR_SUCCESS) << report;
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat info {};
        ASSERT_EQ(stat((store + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
    ASSERT_EQ(chmod(store.c_str(), 0600), 0);
    ASSERT_EQ(tarn::registry::UseStore(store.c_str()), ERROR_SUCCESS) << TarnRegStoreProblem();
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Writable", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
}

// While this process has the store open, SQLite holds a shared lock on its file, and another
// process that closes the store must not take itself for the last one: it would then fold the
// journal in and remove it under this process's feet. Only another process can see the lock.
TEST_F(StoreSafety, AnOpenStoreKeepsItsLockOnTheFileForOtherProcessesToSee)
{
    const std::string path = Path("registry.db");
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Software\\Held"), ERROR_SUCCESS);
    // Reopened, as a process that finds the store in WAL mode opens it.
    ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS);
    ASSERT_EQ(tarn::registry::UseStore(path.c_str()), ERROR_SUCCESS);
    Key opened;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Held", 0, KEY_READ, &opened), ERROR_SUCCESS);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SQLite's shared-lock range of the file (the lock-byte page's), asked for exclusively.
        int fd = open(path.c_str(), O_RDONLY);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000002;
        probe.l_len = 510;
        _exit(fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no shared lock on the store's file is seen";
}
