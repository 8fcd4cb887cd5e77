// The registry's keys and values in one SQLite database. A call of the registry is one
// transaction, or one savepoint inside the run that its thread has open, so that a crash never
// leaves half an operation and a writer in another process never loses ours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarn::registry {

// Roots are the keys 1 to 7, in the order of their handle values 0x80000000..0x80000006.
constexpr int64_t kRootCount = 7;

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyChars = 0;
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxValueBytes = 0;
    uint64_t written = 0;
};

class Store {
public:
    // Opens (creating when needed, owner-only) the store at `path`, or a private in-memory one.
    // A refusal leaves the file as it was and says why, and how to fix it, in `problem`.
    // Opening reads the header only: the full integrity check waits for the first write, so
    // that a process that only reads pays for what it reads.
    static LONG Open(const std::string& path, std::unique_ptr<Store>* store, std::string* problem);
    // A private in-memory store holding what `source` holds now, once `source` passed the
    // check that a write would make: the copy is for trying writes.
    static LONG OpenCopy(Store& source, std::unique_ptr<Store>* store);
    // SQLite's integrity check of the store file at `path`, which need not open as a store.
    static LONG CheckFile(const std::string& path, std::string* report);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A transaction, without waiting: a busy database fails at once and Busy() says so, so
    // that the caller waits without holding its own locks. A pinned read sees one state from
    // its begin on, not from its first read.
    LONG Begin(bool write, bool pinned = true);
    LONG Commit();
    void Rollback();
    bool Busy() const { return busy_; }
    // `work` as one transaction, committed when it returns 0 and rolled back otherwise.
    LONG Once(bool write, const std::function<LONG()>& work);
    // `work` inside the open transaction; undone alone when it fails.
    LONG Savepoint(const std::function<LONG()>& work);
    LONG CheckIntegrity(std::string* report);
    // Why the last write was refused for damage; empty otherwise.
    const std::string& Problem() const { return problem_; }

    // Inside a transaction. Key ids stay unique for the store's whole life, so that a handle
    // to a deleted key never reaches a newer key.
    LONG KeyState(int64_t key, bool* readOnly);  // ERROR_KEY_DELETED when it is gone
    LONG FindChild(int64_t parent, std::string_view name, int64_t* child, bool* readOnly);
    LONG AddChild(int64_t parent, std::string_view name, int64_t* child);
    LONG RemoveKey(int64_t key);
    LONG CountChildren(int64_t key, DWORD* count);
    // By position (an OFFSET scan), or by name after the previous one (one index seek).
    LONG ChildAt(int64_t key, DWORD index, std::string* name, uint64_t* written);
    LONG ChildAfter(int64_t key, const std::string& previous, std::string* name, uint64_t* written);
    LONG SetReadOnly(int64_t key, bool readOnly);
    LONG Info(int64_t key, KeyInfo* info);
    LONG PutValue(int64_t key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
    LONG GetValue(int64_t key, std::string_view name, DWORD* type, std::string* data);
    LONG RemoveValue(int64_t key, std::string_view name);
    LONG ValueAt(int64_t key, DWORD index, std::string* name, DWORD* type, std::string* data);
    LONG ValueAfter(int64_t key, const std::string& previous, std::string* name, DWORD* type, std::string* data);

private:
    class Statement;
    enum Query : int;
    enum class Kind { Empty, Ours, Legacy, Foreign };

    explicit Store(sqlite3* db, std::string path = std::string());
    // The query's statement, prepared at its first use: a process that reads a few keys
    // prepares only what it reads. Null with `rc` set when it cannot be prepared.
    sqlite3_stmt* Prepared(Query query, int* rc);
    LONG Identify(Kind* kind, std::string* problem);
    LONG Adopt(std::string* problem);
    // The full check, once per opening, before the first write to a store file.
    LONG CheckBeforeWriting();
    LONG Exec(const char* sql);
    LONG Touch(int64_t key);
    // Turns a SQLite result into the registry's code and remembers a busy database.
    LONG Fail(int rc);

    sqlite3* db_;
    sqlite3_stmt* statements_[32] = {};
    std::string path_;  // empty for a store in memory
    std::string problem_;
    bool busy_ = false;
    bool writing_ = false;
    bool checked_ = false;
};

}  // namespace tarn::registry
