#include "registry/store.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::registry {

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
    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2",
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
};

// NOCASE folds ASCII letters only: the documented case rule of the store. AUTOINCREMENT keeps
// the ids of deleted keys from coming back.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " readonly INTEGER NOT NULL DEFAULT 0,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE'),"
    " (4, 0, 'HKEY_USERS'), (5, 0, 'HKEY_PERFORMANCE_DATA'), (6, 0, 'HKEY_CURRENT_CONFIG'),"
    " (7, 0, 'HKEY_DYN_DATA');"
    "PRAGMA user_version = 1;";

constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyRetries = 50;
const BYTE kNoBytes[1] = {0};

// Now as a FILETIME count: 100 ns units since 1601.
uint64_t Now()
{
    using namespace std::chrono;
    auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return (uint64_t)ticks + 116444736000000000ull;
}

LONG MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

// SQLite creates the file with the process's umask; we want it private from the start.
LONG CreateOwnerOnly(const std::string& path)
{
    if (LONG rc = MakeFolders(path)) return rc;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    close(fd);
    return ERROR_SUCCESS;
}

}  // namespace

// A prepared query in use: bound on the way in, reset on the way out.
class Store::Statement {
public:
    Statement(Store& store, Query query) : m_store(store), m_stmt(store.m_statements[query]) {}
    ~Statement()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Statement& Bind(int index, int64_t value)
    {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement& Bind(int index, std::string_view text)
    {
        sqlite3_bind_text(m_stmt, index, text.data(), (int)text.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBytes(int index, const BYTE* data, DWORD size)
    {
        sqlite3_bind_blob(m_stmt, index, size ? data : kNoBytes, (int)size, SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the registry's code of the failure as a negative number.
    int Step(LONG* failure)
    {
        int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) *failure = m_store.Fail(rc, m_store.m_writing);
        return rc;
    }
    int64_t Int(int column) { return sqlite3_column_int64(m_stmt, column); }
    std::string Text(int column)
    {
        const void* bytes = sqlite3_column_blob(m_stmt, column);
        int size = sqlite3_column_bytes(m_stmt, column);
        return bytes ? std::string((const char*)bytes, (size_t)size) : std::string();
    }

private:
    Store& m_store;
    sqlite3_stmt* m_stmt;
};

Store::Store(sqlite3* db) : m_db(db) {}

Store::~Store()
{
    for (sqlite3_stmt* stmt : m_statements) sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

LONG Store::Open(const std::string& path, std::unique_ptr<Store>* store)
{
    bool memory = path == ":memory:";
    if (!memory)
        if (LONG rc = CreateOwnerOnly(path)) return rc;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    std::unique_ptr<Store> opened(new Store(db));
    if (rc != SQLITE_OK) return rc == SQLITE_NOMEM ? ERROR_OUTOFMEMORY : ERROR_CANTOPEN;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (!memory) {
        // WAL lets readers and one writer of several processes run together; NORMAL loses
        // nothing on a process crash, only possibly the last commits on a power cut.
        for (int attempt = 0;; ++attempt) {
            opened->m_busy = false;
            LONG code = opened->Exec("PRAGMA journal_mode = WAL");
            if (!code) break;
            if (!opened->m_busy || attempt == kBusyRetries) return code;
        }
        if (LONG code = opened->Exec("PRAGMA synchronous = NORMAL")) return code;
    }
    if (LONG code = opened->Run(true, [&] { return opened->CreateSchema(); })) return code;
    if (LONG code = opened->Prepare()) return code;
    *store = std::move(opened);
    return ERROR_SUCCESS;
}

LONG Store::CreateSchema()
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, true);
    rc = sqlite3_step(stmt);
    int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return Fail(rc, true);
    if (version == 1) return ERROR_SUCCESS;
    if (version != 0) return ERROR_BADDB;
    return Exec(kSchema);
}

LONG Store::Prepare()
{
    static_assert(sizeof(kQueries) / sizeof(kQueries[0]) == kQueryCount);
    static_assert(kQueryCount <= sizeof(m_statements) / sizeof(m_statements[0]));
    for (int q = 0; q < kQueryCount; ++q) {
        int rc = sqlite3_prepare_v3(m_db, kQueries[q], -1, SQLITE_PREPARE_PERSISTENT, &m_statements[q], nullptr);
        if (rc != SQLITE_OK) return Fail(rc, false);
    }
    return ERROR_SUCCESS;
}

LONG Store::Exec(const char* sql)
{
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, m_writing);
}

LONG Store::Fail(int rc, bool write)
{
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: m_busy = true; return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    case SQLITE_FULL:
    case SQLITE_READONLY: return ERROR_CANTWRITE;
    case SQLITE_IOERR: return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG Store::Run(bool write, const std::function<LONG()>& work)
{
    for (int attempt = 0;; ++attempt) {
        m_busy = false;
        m_writing = write;
        LONG code = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (!code) {
            code = work();
            if (!code) code = Exec("COMMIT");
            if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        m_writing = false;
        if (!code || !m_busy || attempt == kBusyRetries) return code;
        // The busy timeout already waited; a short pause spreads the retries of several writers.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 10));
    }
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
    *child = sqlite3_last_insert_rowid(m_db);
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
        if (sqlite3_changes(m_db) == 0) return ERROR_FILE_NOT_FOUND;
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

}  // namespace tarn::registry
