#include "registry/store.h"

#include <sqlite3.h>

#include <chrono>
#include <set>
#include <thread>

#include "registry/store_location.h"
#include "registry/store_trouble.h"

namespace tarn::registry {
namespace {

// SQLite sets up twenty pages of cache at a connection's first read, a page fault each in a new
// process, where a registry read needs four or five. Set while the process starts, before any
// thread can be inside SQLite; refused, and harmless, where a program started SQLite already.
const bool g_pagesOnDemand = sqlite3_config(SQLITE_CONFIG_PAGECACHE, static_cast<void*>(nullptr), 0, 0) == SQLITE_OK;

}  // namespace

enum Store::Query : int {
    kKeyState,
    kFindChild,
    kAddChild,
    kRemoveValues,
    kRemoveKey,
    kCountChildren,
    kChildAt,
    kChildAfter,
    kSetReadOnly,
    kInfoKeys,
    kInfoValues,
    kPutValue,
    kGetValue,
    kRemoveValue,
    kValueAt,
    kValueAfter,
    kTouch,
    kQueryCount,
};

namespace {

const char* const kQueries[] = {
    "SELECT readonly, written FROM keys WHERE id = ?1",
    "SELECT id, readonly FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT INTO keys(parent, name, written) VALUES(?1, ?2, ?3)",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "SELECT count(*) FROM keys WHERE parent = ?1",
    "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2",
    "SELECT name, written FROM keys WHERE parent = ?1 AND name > ?2 ORDER BY name LIMIT 1",
    "UPDATE keys SET readonly = ?2 WHERE id = ?1",
    "SELECT count(*), ifnull(max(length(name)), 0) FROM keys WHERE parent = ?1",
    "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM vals WHERE key = ?1",
    // A replaced value keeps the case of its name, as a key does.
    ("INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
     "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"),
    "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2",
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 AND name > ?2 ORDER BY name LIMIT 1",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
};

// "Tarn" in the database header: a file without it is not ours, whatever tables it has.
constexpr int64_t kApplicationId = 0x5461726E;
// 1: the first stores, unmarked; 2: marked with the application id.
constexpr int64_t kSchemaVersion = 2;

// NOCASE folds ASCII letters only: the documented case rule of the store. AUTOINCREMENT keeps
// the ids of deleted keys from coming back.
const char kSchema[] =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " readonly INTEGER NOT NULL DEFAULT 0,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, name));"
    "CREATE TABLE vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE'),"
    " (4, 0, 'HKEY_USERS'), (5, 0, 'HKEY_PERFORMANCE_DATA'), (6, 0, 'HKEY_CURRENT_CONFIG'),"
    " (7, 0, 'HKEY_DYN_DATA');";

const char kMark[] = "PRAGMA application_id = 1415672430; PRAGMA user_version = 2;";
static_assert(kApplicationId == 1415672430 && kSchemaVersion == 2, "kMark spells both out");

// Opening waits this long for another process that is creating or converting the file.
constexpr auto kOpenPatience = std::chrono::seconds(10);
const BYTE kNoBytes[1] = {0};

// Now as a FILETIME count: 100 ns units since 1601.
uint64_t Now()
{
    using namespace std::chrono;
    auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return (uint64_t)ticks + 116444736000000000ull;
}

// Names compare as the store's NOCASE collation does: ASCII letters folded, bytes otherwise.
int CompareNames(const std::string& a, const std::string& b) { return sqlite3_stricmp(a.c_str(), b.c_str()); }

// Repeats `step` while the database is busy, up to the open's patience.
template <typename Step>
LONG Patiently(Store& store, Step step)
{
    auto deadline = std::chrono::steady_clock::now() + kOpenPatience;
    for (int attempt = 0;; ++attempt) {
        LONG code = step();
        if (!code || !store.Busy() || std::chrono::steady_clock::now() >= deadline) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 10));
    }
}

// The header's read and write format versions are 2 once a database is in WAL mode. Read
// through SQLite's own descriptor: closing one of ours would drop every lock this process holds
// on the file, SQLite's shared lock too, and another process would then take itself for the
// last user and remove the journal under this one.
bool InWalMode(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    unsigned char versions[2] = {0, 0};
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
           file->pMethods && file->pMethods->xRead(file, versions, sizeof versions, 18) == SQLITE_OK &&
           versions[0] == 2 && versions[1] == 2;
}

}  // namespace

// A prepared query in use: bound on the way in, reset on the way out.
class Store::Statement {
public:
    Statement(Store& store, Query query) : store_(store), stmt_(store.Prepared(query, &prepared_)) {}
    ~Statement()
    {
        if (!stmt_) return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement& Bind(int index, int64_t value)
    {
        if (stmt_) sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view text)
    {
        if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), (int)text.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBytes(int index, const BYTE* data, DWORD size)
    {
        if (stmt_) sqlite3_bind_blob(stmt_, index, size ? data : kNoBytes, (int)size, SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the registry's code of the failure as a negative number.
    int Step(LONG* failure)
    {
        int rc = stmt_ ? sqlite3_step(stmt_) : prepared_;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) *failure = store_.Fail(rc);
        return rc;
    }
    int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column)
    {
        const void* bytes = sqlite3_column_blob(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return bytes ? std::string((const char*)bytes, (size_t)size) : std::string();
    }

private:
    Store& store_;
    int prepared_ = SQLITE_OK;
    sqlite3_stmt* stmt_;
};

Store::Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

Store::~Store()
{
    for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
    // A run still open at a normal exit is kept: its writes were all accepted.
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

LONG Store::Open(const std::string& path, std::unique_ptr<Store>* store, std::string* problem)
{
    bool memory = path == ":memory:";
    if (!memory)
        if (LONG rc = PrepareStoreLocation(path, problem)) return rc;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (memory ? SQLITE_OPEN_CREATE : SQLITE_OPEN_NOFOLLOW);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    std::unique_ptr<Store> opened(new Store(db, memory ? std::string() : path));
    if (rc != SQLITE_OK) {
        *problem = "cannot open '" + path + "': " + sqlite3_errstr(rc);
        return rc == SQLITE_NOMEM ? ERROR_OUTOFMEMORY : ERROR_CANTOPEN;
    }
    // We wait for other processes ourselves, outside every lock of this process.
    sqlite3_busy_timeout(db, 0);
    if (LONG code = opened->Adopt(problem)) return code;
    *store = std::move(opened);
    return ERROR_SUCCESS;
}

// What the file holds, read before anything is written to it. Our own mark is in the header,
// so a store of ours is known without reading its schema; only an unmarked file needs its
// tables listed.
LONG Store::Identify(Kind* kind, std::string* problem)
{
    int64_t application = 0, version = 0;
    std::set<std::string> tables;
    auto column = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& take) -> LONG {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            take(stmt);
            rc = SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
    };
    // Both numbers in one statement, which reads one snapshot.
    auto readMark = [&]() -> LONG {
        return column("SELECT a.application_id, v.user_version FROM pragma_application_id AS a, pragma_user_version AS v",
                      [&](sqlite3_stmt* s) {
                          application = sqlite3_column_int64(s, 0);
                          version = sqlite3_column_int64(s, 1);
                      });
    };
    // An unmarked file also has its tables listed, in the same snapshot as its mark: another
    // process may be marking it meanwhile.
    auto read = [&]() -> LONG {
        busy_ = false;
        tables.clear();
        if (LONG rc = readMark()) return rc;
        if (application == kApplicationId) return ERROR_SUCCESS;
        if (LONG rc = Exec("SAVEPOINT identify")) return rc;
        LONG rc = readMark();
        if (!rc && application != kApplicationId)
            rc = column("SELECT name FROM sqlite_master WHERE type = 'table'", [&](sqlite3_stmt* s) {
                if (const unsigned char* name = sqlite3_column_text(s, 0)) tables.insert((const char*)name);
            });
        sqlite3_exec(db_, "RELEASE identify", nullptr, nullptr, nullptr);
        return rc;
    };
    if (LONG rc = read()) {
        *problem = rc == ERROR_BADDB ? "it is not a database" : "it cannot be read";
        return rc;
    }
    if (application == kApplicationId) {
        if (version == kSchemaVersion) {
            *kind = Kind::Ours;
            return ERROR_SUCCESS;
        }
        *problem = "it has a layout (version " + std::to_string(version) + ") that this program does not know";
        return ERROR_BADDB;
    }
    const std::set<std::string> legacy = {"keys", "vals", "sqlite_sequence"};
    if (application == 0 && version == 0 && tables.empty()) *kind = Kind::Empty;
    else if (application == 0 && version == 1 && tables == legacy) *kind = Kind::Legacy;
    else {
        *kind = Kind::Foreign;
        *problem = "it is a database of another application";
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

// Makes the database ours: refuses a foreign one untouched, creates the tables in an empty
// one and marks an unmarked one of ours.
LONG Store::Adopt(std::string* problem)
{
    const std::string& path = path_;
    std::string what = path.empty() ? std::string("the in-memory store") : "'" + path + "'";
    Kind kind = Kind::Foreign;
    LONG rc = Patiently(*this, [&] { return Identify(&kind, problem); });
    if (rc) {
        // A file that cannot be read is no verdict on what it holds: name the real cause.
        std::string trouble = path.empty() || rc == ERROR_BADDB ? std::string() : DescribeStoreTrouble(path, GatherStoreFacts(path));
        if (!trouble.empty())
            *problem = trouble;
        else if (rc != ERROR_BADDB)
            *problem = what + " cannot be read: " + sqlite3_errmsg(db_);
        else
            *problem = what + " is not a TarnLauncher registry store: " + *problem +
                       "; it is left as it is; point TARN_REGISTRY at another file";
        return rc;
    }
    if (!path.empty()) {
        // WAL lets readers and one writer of several processes run together; NORMAL loses
        // nothing on a process crash, only possibly the last commits on a power cut.
        // A file in WAL mode says so in its header, and SQLite follows that itself.
        LONG code = InWalMode(db_) ? ERROR_SUCCESS : Patiently(*this, [&] { return Exec("PRAGMA journal_mode = WAL"); });
        if (!code) code = Exec("PRAGMA synchronous = NORMAL");
        if (code) {
            *problem = DescribeStoreTrouble(path, GatherStoreFacts(path));
            return code;
        }
    }
    if (kind != Kind::Ours) {
        // Another process may be adopting the same file: look again inside the write.
        rc = Patiently(*this, [&] {
            return Once(true, [&]() -> LONG {
                if (LONG code = Identify(&kind, problem)) return code;
                if (kind == Kind::Empty)
                    if (LONG code = Exec(kSchema)) return code;
                if (kind == Kind::Ours) return ERROR_SUCCESS;
                return Exec(kMark);
            });
        });
        if (rc) {
            if (problem->empty() && !path.empty()) *problem = DescribeStoreTrouble(path, GatherStoreFacts(path));
            if (problem->empty()) *problem = what + " cannot be set up";
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

LONG Store::CheckBeforeWriting()
{
    if (checked_ || path_.empty()) return ERROR_SUCCESS;
    // A damaged store must not let a registration through as if all were well.
    std::string report;
    LONG rc = CheckIntegrity(&report);
    if (rc == ERROR_REGISTRY_CORRUPT)
        problem_ = "'" + path_ + "' is damaged (" + report + "); restore it from a copy or remove it and register again";
    else if (rc)
        problem_ = DescribeStoreTrouble(path_, GatherStoreFacts(path_));
    if (!rc) checked_ = true;
    return rc;
}

LONG Store::OpenCopy(Store& source, std::unique_ptr<Store>* store)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    std::unique_ptr<Store> copy(new Store(db));
    if (rc != SQLITE_OK) return ERROR_OUTOFMEMORY;
    if (LONG code = Patiently(source, [&] { return source.CheckBeforeWriting(); })) return code;
    LONG code = Patiently(source, [&]() -> LONG {
        source.busy_ = false;
        sqlite3_backup* backup = sqlite3_backup_init(db, "main", source.db_, "main");
        if (!backup) return copy->Fail(sqlite3_errcode(db));
        int step = sqlite3_backup_step(backup, -1);
        int finish = sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE) return source.Fail(step);
        return finish == SQLITE_OK ? ERROR_SUCCESS : copy->Fail(finish);
    });
    if (code) return code;
    *store = std::move(copy);
    return ERROR_SUCCESS;
}

LONG Store::CheckFile(const std::string& path, std::string* report)
{
    RestoreJournalModes(path);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    Store checked(db);
    if (rc != SQLITE_OK) {
        *report = sqlite3_errstr(rc);
        return ERROR_CANTOPEN;
    }
    LONG code = Patiently(checked, [&] { return checked.CheckIntegrity(report); });
    // A store that cannot be written now leaves journals of its mode behind.
    RestoreJournalModes(path);
    // "disk I/O error" tells nothing of the cause.
    if (code && code != ERROR_REGISTRY_CORRUPT)
        if (std::string trouble = DescribeStoreTrouble(path, GatherStoreFacts(path)); !trouble.empty()) *report = trouble;
    return code;
}

LONG Store::CheckIntegrity(std::string* report)
{
    busy_ = false;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check(20)", -1, &stmt, nullptr);
    report->clear();
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* line = sqlite3_column_text(stmt, 0);
        if (!report->empty()) *report += "\n";
        *report += line ? (const char*)line : "";
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        LONG code = Fail(rc);
        *report = sqlite3_errstr(rc);
        return code;
    }
    return *report == "ok" ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

sqlite3_stmt* Store::Prepared(Query query, int* rc)
{
    static_assert(sizeof(kQueries) / sizeof(kQueries[0]) == kQueryCount);
    static_assert(kQueryCount <= sizeof(statements_) / sizeof(statements_[0]));
    *rc = SQLITE_OK;
    if (!statements_[query])
        *rc = sqlite3_prepare_v3(db_, kQueries[query], -1, SQLITE_PREPARE_PERSISTENT, &statements_[query], nullptr);
    return statements_[query];
}

LONG Store::Exec(const char* sql)
{
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
}

LONG Store::Fail(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: busy_ = true; return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    case SQLITE_FULL:
    case SQLITE_READONLY: return ERROR_CANTWRITE;
    case SQLITE_IOERR: return writing_ ? ERROR_CANTWRITE : ERROR_CANTREAD;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG Store::Begin(bool write, bool pinned)
{
    busy_ = false;
    writing_ = write;
    if (write) {
        if (LONG rc = Exec("BEGIN IMMEDIATE")) return rc;
        // Checked under the write lock, so that no other writer changes it between the check
        // and our first write.
        LONG rc = CheckBeforeWriting();
        if (rc) Rollback();
        return rc;
    }
    if (LONG rc = Exec("BEGIN")) return rc;
    if (!pinned) return ERROR_SUCCESS;
    // A deferred transaction takes its snapshot at its first read: take it now.
    LONG rc = Exec("SELECT 1 FROM keys WHERE id = 1");
    if (rc) Rollback();
    return rc;
}

LONG Store::Commit()
{
    busy_ = false;
    LONG rc = Exec("COMMIT");
    if (!rc) writing_ = false;
    return rc;
}

void Store::Rollback()
{
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    writing_ = false;
}

LONG Store::Once(bool write, const std::function<LONG()>& work)
{
    LONG code = Begin(write, false);
    if (code) return code;
    bool busy = false;
    code = work();
    busy = busy_;
    if (!code) code = Commit();
    busy = busy || busy_;
    Rollback();
    busy_ = busy;
    return code;
}

LONG Store::Savepoint(const std::function<LONG()>& work)
{
    if (LONG rc = Exec("SAVEPOINT call")) return rc;
    LONG code = work();
    if (code) sqlite3_exec(db_, "ROLLBACK TO call", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE call", nullptr, nullptr, nullptr);
    return code;
}

LONG Store::KeyState(int64_t key, bool* readOnly)
{
    Statement s(*this, kKeyState);
    LONG failure = 0;
    int rc = s.Bind(1, key).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return failure;
    if (readOnly) *readOnly = s.Int(0) != 0;
    return ERROR_SUCCESS;
}

LONG Store::FindChild(int64_t parent, std::string_view name, int64_t* child, bool* readOnly)
{
    Statement s(*this, kFindChild);
    LONG failure = 0;
    int rc = s.Bind(1, parent).Bind(2, name).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return failure;
    *child = s.Int(0);
    if (readOnly) *readOnly = s.Int(1) != 0;
    return ERROR_SUCCESS;
}

LONG Store::AddChild(int64_t parent, std::string_view name, int64_t* child)
{
    Statement s(*this, kAddChild);
    LONG failure = 0;
    if (s.Bind(1, parent).Bind(2, name).Bind(3, (int64_t)Now()).Step(&failure) != SQLITE_DONE) return failure;
    *child = sqlite3_last_insert_rowid(db_);
    return Touch(parent);
}

LONG Store::RemoveKey(int64_t key)
{
    LONG failure = 0;
    {
        Statement s(*this, kRemoveValues);
        if (s.Bind(1, key).Step(&failure) != SQLITE_DONE) return failure;
    }
    Statement s(*this, kRemoveKey);
    if (s.Bind(1, key).Step(&failure) != SQLITE_DONE) return failure;
    return ERROR_SUCCESS;
}

LONG Store::CountChildren(int64_t key, DWORD* count)
{
    Statement s(*this, kCountChildren);
    LONG failure = 0;
    if (s.Bind(1, key).Step(&failure) != SQLITE_ROW) return failure;
    *count = (DWORD)s.Int(0);
    return ERROR_SUCCESS;
}

LONG Store::ChildAt(int64_t key, DWORD index, std::string* name, uint64_t* written)
{
    Statement s(*this, kChildAt);
    LONG failure = 0;
    int rc = s.Bind(1, key).Bind(2, (int64_t)index).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return failure;
    *name = s.Text(0);
    *written = (uint64_t)s.Int(1);
    return ERROR_SUCCESS;
}

LONG Store::ChildAfter(int64_t key, const std::string& previous, std::string* name, uint64_t* written)
{
    Statement s(*this, kChildAfter);
    LONG failure = 0;
    int rc = s.Bind(1, key).Bind(2, previous).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return failure;
    *name = s.Text(0);
    *written = (uint64_t)s.Int(1);
    // Only a damaged index walks backwards; going on would go round for ever.
    if (CompareNames(*name, previous) <= 0) return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
}

LONG Store::SetReadOnly(int64_t key, bool readOnly)
{
    Statement s(*this, kSetReadOnly);
    LONG failure = 0;
    if (s.Bind(1, key).Bind(2, readOnly ? 1 : 0).Step(&failure) != SQLITE_DONE) return failure;
    return ERROR_SUCCESS;
}

LONG Store::Info(int64_t key, KeyInfo* info)
{
    LONG failure = 0;
    {
        Statement s(*this, kKeyState);
        int rc = s.Bind(1, key).Step(&failure);
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW) return failure;
        info->written = (uint64_t)s.Int(1);
    }
    {
        Statement s(*this, kInfoKeys);
        if (s.Bind(1, key).Step(&failure) != SQLITE_ROW) return failure;
        info->subKeys = (DWORD)s.Int(0);
        info->maxSubKeyChars = (DWORD)s.Int(1);
    }
    Statement s(*this, kInfoValues);
    if (s.Bind(1, key).Step(&failure) != SQLITE_ROW) return failure;
    info->values = (DWORD)s.Int(0);
    info->maxValueNameChars = (DWORD)s.Int(1);
    info->maxValueBytes = (DWORD)s.Int(2);
    return ERROR_SUCCESS;
}

LONG Store::Touch(int64_t key)
{
    Statement s(*this, kTouch);
    LONG failure = 0;
    if (s.Bind(1, key).Bind(2, (int64_t)Now()).Step(&failure) != SQLITE_DONE) return failure;
    return ERROR_SUCCESS;
}

LONG Store::PutValue(int64_t key, std::string_view name, DWORD type, const BYTE* data, DWORD size)
{
    {
        Statement s(*this, kPutValue);
        LONG failure = 0;
        s.Bind(1, key).Bind(2, name).Bind(3, (int64_t)type).BindBytes(4, data, size);
        if (s.Step(&failure) != SQLITE_DONE) return failure;
    }
    return Touch(key);
}

LONG Store::GetValue(int64_t key, std::string_view name, DWORD* type, std::string* data)
{
    Statement s(*this, kGetValue);
    LONG failure = 0;
    int rc = s.Bind(1, key).Bind(2, name).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return failure;
    *type = (DWORD)s.Int(0);
    *data = s.Text(1);
    return ERROR_SUCCESS;
}

LONG Store::RemoveValue(int64_t key, std::string_view name)
{
    {
        Statement s(*this, kRemoveValue);
        LONG failure = 0;
        if (s.Bind(1, key).Bind(2, name).Step(&failure) != SQLITE_DONE) return failure;
        if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
    }
    return Touch(key);
}

LONG Store::ValueAt(int64_t key, DWORD index, std::string* name, DWORD* type, std::string* data)
{
    Statement s(*this, kValueAt);
    LONG failure = 0;
    int rc = s.Bind(1, key).Bind(2, (int64_t)index).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return failure;
    *name = s.Text(0);
    *type = (DWORD)s.Int(1);
    *data = s.Text(2);
    return ERROR_SUCCESS;
}

LONG Store::ValueAfter(int64_t key, const std::string& previous, std::string* name, DWORD* type, std::string* data)
{
    Statement s(*this, kValueAfter);
    LONG failure = 0;
    int rc = s.Bind(1, key).Bind(2, previous).Step(&failure);
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return failure;
    *name = s.Text(0);
    *type = (DWORD)s.Int(1);
    *data = s.Text(2);
    if (CompareNames(*name, previous) <= 0) return ERROR_REGISTRY_CORRUPT;
    return ERROR_SUCCESS;
}

}  // namespace tarn::registry
