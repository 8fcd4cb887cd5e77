#include "registry/registry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "base/faults.h"
#include "text/text.h"
#include "registry/handles.h"
#include "registry/runs.h"
#include "registry/store.h"
#include "registry/store_control.h"
#include "registry/store_trouble.h"

using tarn::registry::HandleTable;
using tarn::registry::KeyInfo;
using tarn::registry::OpenKey;
using tarn::registry::Store;

namespace {

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

constexpr REGSAM kDelete = 0x00010000u;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericRead = 0x80000000u;
// The rights that a read-only key does not grant.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;

using Clock = std::chrono::steady_clock;
// A writer waits this long for another's run, in this process or another, then gives up
// with ERROR_BUSY.
std::atomic<int64_t> g_patienceMs{20000};

Clock::time_point Deadline() { return Clock::now() + std::chrono::milliseconds(g_patienceMs.load()); }

// Everything of the registry in this process, under one lock: the store's connection is not
// shared between threads, and a handle must not close while another thread uses it. The lock
// guards only this process's state: nobody holds it while waiting for another process.
struct Registry {
    std::mutex lock;
    std::condition_variable released;  // the open run or snapshot ended
    std::unique_ptr<Store> store;
    std::string chosenPath;  // set by UseStore; StorePath() otherwise
    std::string copiedFrom;  // the file whose in-memory copy is the store, for messages
    std::string problem;     // why the store was last refused
    HandleTable handles;
    // The run or snapshot open in this process: one thread's, counted, so that runs nest.
    std::thread::id owner;
    int depth = 0;
    bool writing = false;
};

Registry& Global();

// A forked child must not use, close or commit its parent's connection: it leaves it alone,
// together with the parent's run, and opens its own at its next call.
void ForgetParentStore()
{
    Registry& r = Global();
    static std::vector<Store*>* abandoned = new std::vector<Store*>;
    if (r.store) abandoned->push_back(r.store.release());
    r.depth = 0;
    r.writing = false;
    if (!r.copiedFrom.empty()) r.chosenPath = r.copiedFrom;
    r.copiedFrom.clear();
    r.lock.unlock();
}

Registry& Global()
{
    static Registry* registry = [] {
        static Registry instance;
        pthread_atfork([] { Global().lock.lock(); }, [] { Global().lock.unlock(); }, ForgetParentStore);
        return &instance;
    }();
    return *registry;
}

LONG PlannedFailure(tarn::faults::Point service)
{
    uint32_t code = 0;
    return tarn::faults::Take(service, &code) ? (LONG)code : ERROR_SUCCESS;
}

std::string ChosenPath(const Registry& r)
{
    return r.chosenPath.empty() ? tarn::registry::StorePath() : r.chosenPath;
}

LONG CurrentStore(Registry& r, Store** store)
{
    if (!r.store) {
        r.problem.clear();
        if (LONG rc = Store::Open(ChosenPath(r), &r.store, &r.problem)) return rc;
    }
    *store = r.store.get();
    return ERROR_SUCCESS;
}

// Writers of several processes poll for the database; a random pause keeps them out of step.
std::chrono::microseconds Pause()
{
    thread_local std::minstd_rand random((unsigned)getpid() * 7919u +
                                         (unsigned)std::hash<std::thread::id>()(std::this_thread::get_id()));
    return std::chrono::microseconds(200 + random() % 3000);
}

bool OwnsTransaction(const Registry& r) { return r.depth && r.owner == std::this_thread::get_id(); }

// Waits, without holding the lock, for another thread's run or another process's writer.
// False when the patience is used up.
std::atomic<void (*)(const char*)> g_waitNotice{nullptr};

bool WaitForTurn(Registry& r, std::unique_lock<std::mutex>& guard, Clock::time_point deadline, bool otherThread,
                 bool* told)
{
    if (otherThread) return r.released.wait_until(guard, deadline, [&] { return r.depth == 0; });
    if (Clock::now() >= deadline) return false;
    // A person at a terminal hears at once why nothing happens, not after the patience is spent.
    std::string store = *told ? std::string() : ChosenPath(r);
    guard.unlock();
    if (!*told) {
        *told = true;
        if (auto notice = g_waitNotice.load()) notice(store.c_str());
    }
    std::this_thread::sleep_for(Pause());
    guard.lock();
    return true;
}

// The key and the rights behind a handle.
LONG Resolve(Registry& r, HKEY handle, int64_t* key, REGSAM* access)
{
    if (HandleTable::IsRoot(handle)) {
        *key = (int64_t)((uintptr_t)handle - 0x80000000u) + 1;
        *access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    OpenKey* open = r.handles.Find(handle);
    if (!open) return ERROR_INVALID_HANDLE;
    *key = open->key;
    *access = open->access;
    return ERROR_SUCCESS;
}

// A path of key names: empty for the key itself; no empty name, none over 255 bytes. The path
// is split at backslash characters of the ANSI code page, so that a double-byte character whose
// trail byte is 0x5C stays in its name.
LONG SplitPath(LPCSTR path, std::vector<std::string_view>* names)
{
    if (!path || !*path) return ERROR_SUCCESS;
    LPCSTR start = path;
    for (LPCSTR at = path;; at = CharNextA(at)) {
        if (*at != '\\' && *at != '\0') continue;
        std::string_view name(start, at - start);
        if (name.empty() || name.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        names->push_back(name);
        if (*at == '\0') return ERROR_SUCCESS;
        start = at + 1;
    }
}

// The rights a handle gets for the access asked, with the generic rights spelled out.
REGSAM Granted(REGSAM asked, bool readOnly)
{
    REGSAM granted = asked & ~(kGenericAll | kGenericExecute | kGenericWrite | kGenericRead | kMaximumAllowed);
    if (asked & (kGenericRead | kGenericExecute)) granted |= KEY_READ;
    if (asked & kGenericWrite) granted |= KEY_WRITE;
    if (asked & kGenericAll) granted |= KEY_ALL_ACCESS;
    if (asked & kMaximumAllowed) granted |= readOnly ? KEY_READ : KEY_ALL_ACCESS;
    return granted;
}

LONG Walk(Store& store, int64_t from, const std::vector<std::string_view>& names, int64_t* key, bool* readOnly)
{
    if (LONG rc = store.KeyState(from, readOnly)) return rc;
    *key = from;
    for (std::string_view name : names)
        if (LONG rc = store.FindChild(*key, name, key, readOnly)) return rc;
    return ERROR_SUCCESS;
}

// The start of every call through a key handle: the store, the key, and the right it needs.
struct Call {
    std::unique_lock<std::mutex> guard;
    Registry& r;
    Store* store = nullptr;
    int64_t key = 0;
    REGSAM access = 0;
    HKEY handle = nullptr;
    REGSAM needed = 0;

    Call() : guard(Global().lock), r(Global()) {}
    LONG Begin(HKEY h, REGSAM n = 0)
    {
        handle = h;
        needed = n;
        return Resolve();
    }
    LONG Resolve()
    {
        if (LONG rc = ::Resolve(r, handle, &key, &access)) return rc;
        if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
        return CurrentStore(r, &store);
    }
    // Runs `work` as one transaction, or as a step of the run this thread has open. While
    // another thread's run is open, or another process writes, it waits with the lock released
    // and then looks at its handle again.
    LONG Transact(bool write, const std::function<LONG()>& work)
    {
        auto deadline = Deadline();
        bool told = false;
        for (;;) {
            if (OwnsTransaction(r)) {
                // A snapshot only reads: a write could not keep it one.
                if (write && !r.writing) return ERROR_ACCESS_DENIED;
                return store->Savepoint(work);
            }
            bool otherThread = r.depth != 0;
            if (!otherThread) {
                LONG code = store->Once(write, work);
                if (!code || !store->Busy()) return code;
            }
            if (!WaitForTurn(r, guard, deadline, otherThread, &told)) return ERROR_BUSY;
            if (LONG rc = Resolve()) return rc;
        }
    }
};

LONG DeleteKey(HKEY handle, LPCSTR subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> names;
    if (LONG rc = SplitPath(subKey, &names)) return rc;
    Call call;
    if (LONG rc = call.Begin(handle)) return rc;
    return call.Transact(true, [&]() -> LONG {
        int64_t key = 0;
        bool readOnly = false;
        if (LONG rc = Walk(*call.store, call.key, names, &key, &readOnly)) return rc;
        if (key <= tarn::registry::kRootCount || readOnly) return ERROR_ACCESS_DENIED;
        DWORD children = 0;
        if (LONG rc = call.store->CountChildren(key, &children)) return rc;
        if (children) return ERROR_ACCESS_DENIED;
        return call.store->RemoveKey(key);
    });
}

// Copies `text` and its terminator into a buffer of `chars` characters, or reports that it
// does not fit.
LONG PutName(const std::string& text, LPSTR buffer, LPDWORD chars)
{
    if (text.size() >= *chars) return ERROR_MORE_DATA;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *chars = (DWORD)text.size();
    return ERROR_SUCCESS;
}

LONG PutData(const std::string& bytes, LPBYTE data, LPDWORD size)
{
    if (!size) return ERROR_SUCCESS;
    bool fits = !data || *size >= bytes.size();
    if (data && fits) std::memcpy(data, bytes.data(), bytes.size());
    *size = (DWORD)bytes.size();
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

void PutTime(uint64_t written, PFILETIME time)
{
    if (!time) return;
    time->dwLowDateTime = (DWORD)written;
    time->dwHighDateTime = (DWORD)(written >> 32);
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY handle, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegOpenKeyExA)) return rc;
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> names;
    if (LONG rc = SplitPath(subKey, &names)) return rc;
    Call call;
    if (LONG rc = call.Begin(handle)) return rc;
    int64_t key = 0;
    bool readOnly = false;
    LONG rc = call.Transact(false, [&] { return Walk(*call.store, call.key, names, &key, &readOnly); });
    if (rc) return rc;
    REGSAM granted = Granted(access, readOnly);
    if (readOnly && (granted & kWriteRights)) return ERROR_ACCESS_DENIED;
    *result = call.r.handles.Add(key, granted);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY handle, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegCreateKeyExA)) return rc;
    if (!result || !subKey) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> names;
    if (LONG rc = SplitPath(subKey, &names)) return rc;
    Call call;
    // Creation is checked against the key itself (its read-only mark), not the handle's rights.
    if (LONG rc = call.Begin(handle)) return rc;
    int64_t key = 0;
    bool readOnly = false;
    bool created = false;
    LONG rc = call.Transact(true, [&]() -> LONG {
        created = false;
        if (LONG rc = call.store->KeyState(call.key, &readOnly)) return rc;
        key = call.key;
        for (std::string_view name : names) {
            int64_t parent = key;
            LONG found = call.store->FindChild(parent, name, &key, &readOnly);
            if (found == ERROR_SUCCESS) continue;
            if (found != ERROR_FILE_NOT_FOUND) return found;
            if (readOnly) return ERROR_ACCESS_DENIED;
            if (LONG rc = call.store->AddChild(parent, name, &key)) return rc;
            created = true;
        }
        return ERROR_SUCCESS;
    });
    if (rc) return rc;
    REGSAM granted = Granted(access, readOnly);
    if (readOnly && (granted & kWriteRights)) return ERROR_ACCESS_DENIED;
    *result = call.r.handles.Add(key, granted);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY handle)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegCloseKey)) return rc;
    if (HandleTable::IsRoot(handle)) return ERROR_SUCCESS;
    Call call;
    return call.r.handles.Remove(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegDeleteKeyA(HKEY handle, LPCSTR subKey)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegDeleteKeyA)) return rc;
    return DeleteKey(handle, subKey);
}

LSTATUS RegDeleteKeyExA(HKEY handle, LPCSTR subKey, REGSAM, DWORD)
{
    // There is one registry view, so the view bits choose nothing.
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegDeleteKeyExA)) return rc;
    return DeleteKey(handle, subKey);
}

LSTATUS RegEnumKeyExA(HKEY handle, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                      LPDWORD classChars, PFILETIME lastWrite)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegEnumKeyExA)) return rc;
    if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
    Call call;
    if (LONG rc = call.Begin(handle, KEY_ENUMERATE_SUB_KEYS)) return rc;
    std::string found;
    uint64_t written = 0;
    LONG rc = call.Transact(false, [&]() -> LONG {
        if (LONG rc = call.store->KeyState(call.key, nullptr)) return rc;
        OpenKey* open = call.r.handles.Find(handle);
        if (open && open->keys.Follows(index)) return call.store->ChildAfter(call.key, open->keys.last, &found, &written);
        return call.store->ChildAt(call.key, index, &found, &written);
    });
    if (rc) return rc;
    if (OpenKey* open = call.r.handles.Find(handle)) open->keys.Moved(index, found);
    if (LONG rc = PutName(found, name, nameChars)) return rc;
    // Keys have no class.
    if (keyClass && classChars && *classChars) keyClass[0] = '\0';
    if (classChars) *classChars = 0;
    PutTime(written, lastWrite);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY handle, LPWSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                         LPDWORD maxValueNameChars, LPDWORD maxValueBytes, LPDWORD securityBytes,
                         PFILETIME lastWrite)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegQueryInfoKeyW)) return rc;
    Call call;
    if (LONG rc = call.Begin(handle, KEY_QUERY_VALUE)) return rc;
    KeyInfo info;
    if (LONG rc = call.Transact(false, [&] { return call.store->Info(call.key, &info); })) return rc;
    if (keyClass && classChars && *classChars) keyClass[0] = u'\0';
    if (classChars) *classChars = 0;
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyChars) *maxSubKeyChars = info.maxSubKeyChars;
    if (maxClassChars) *maxClassChars = 0;
    if (values) *values = info.values;
    if (maxValueNameChars) *maxValueNameChars = info.maxValueNameChars;
    if (maxValueBytes) *maxValueBytes = info.maxValueBytes;
    if (securityBytes) *securityBytes = 0;
    PutTime(info.written, lastWrite);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY handle, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegSetValueExA)) return rc;
    std::string_view name = valueName ? valueName : "";
    if (name.size() > kMaxValueName || (!data && size)) return ERROR_INVALID_PARAMETER;
    Call call;
    if (LONG rc = call.Begin(handle, KEY_SET_VALUE)) return rc;
    return call.Transact(true, [&]() -> LONG {
        bool readOnly = false;
        if (LONG rc = call.store->KeyState(call.key, &readOnly)) return rc;
        if (readOnly) return ERROR_ACCESS_DENIED;
        return call.store->PutValue(call.key, name, type, data, size);
    });
}

LSTATUS RegDeleteValueA(HKEY handle, LPCSTR valueName)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegDeleteValueA)) return rc;
    std::string_view name = valueName ? valueName : "";
    Call call;
    if (LONG rc = call.Begin(handle, KEY_SET_VALUE)) return rc;
    return call.Transact(true, [&]() -> LONG {
        bool readOnly = false;
        if (LONG rc = call.store->KeyState(call.key, &readOnly)) return rc;
        if (readOnly) return ERROR_ACCESS_DENIED;
        return call.store->RemoveValue(call.key, name);
    });
}

LSTATUS RegQueryValueExA(HKEY handle, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegQueryValueExA)) return rc;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    std::string_view name = valueName ? valueName : "";
    Call call;
    if (LONG rc = call.Begin(handle, KEY_QUERY_VALUE)) return rc;
    DWORD kind = 0;
    std::string bytes;
    LONG rc = call.Transact(false, [&]() -> LONG {
        if (LONG rc = call.store->KeyState(call.key, nullptr)) return rc;
        return call.store->GetValue(call.key, name, &kind, &bytes);
    });
    if (rc) return rc;
    if (type) *type = kind;
    return PutData(bytes, data, size);
}

LSTATUS RegEnumValueA(HKEY handle, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD size)
{
    if (LONG rc = PlannedFailure(tarn::faults::Point::RegEnumValueA)) return rc;
    if (!valueName || !valueNameChars || (data && !size)) return ERROR_INVALID_PARAMETER;
    Call call;
    if (LONG rc = call.Begin(handle, KEY_QUERY_VALUE)) return rc;
    std::string name;
    DWORD kind = 0;
    std::string bytes;
    LONG rc = call.Transact(false, [&]() -> LONG {
        if (LONG rc = call.store->KeyState(call.key, nullptr)) return rc;
        OpenKey* open = call.r.handles.Find(handle);
        if (open && open->values.Follows(index))
            return call.store->ValueAfter(call.key, open->values.last, &name, &kind, &bytes);
        return call.store->ValueAt(call.key, index, &name, &kind, &bytes);
    });
    if (rc) return rc;
    if (OpenKey* open = call.r.handles.Find(handle)) open->values.Moved(index, name);
    if (LONG rc = PutName(name, valueName, valueNameChars)) return rc;
    if (type) *type = kind;
    return PutData(bytes, data, size);
}

namespace tarn::registry {

std::string StorePath(bool* fromAccount)
{
    if (fromAccount) *fromAccount = false;
    const char* chosen = std::getenv("TARN_REGISTRY");
    if (chosen && *chosen) return chosen;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/tarn/registry.db";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/tarn/registry.db";
    if (fromAccount) *fromAccount = true;
    return AccountHome() + "/.local/share/tarn/registry.db";
}

LSTATUS UseStore(const char* path)
{
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    Registry& r = Global();
    std::lock_guard<std::mutex> guard(r.lock);
    r.handles.Clear();
    // A run still open goes with its store, committed as at an exit.
    r.store.reset();
    r.depth = 0;
    r.writing = false;
    r.released.notify_all();
    r.chosenPath = path;
    r.copiedFrom.clear();
    r.problem.clear();
    return Store::Open(path, &r.store, &r.problem);
}

void SetWaitLimit(std::chrono::milliseconds limit) { g_patienceMs = limit.count(); }

void OpenAhead()
{
    Registry& r = Global();
    std::lock_guard<std::mutex> guard(r.lock);
    Store* store = nullptr;
    (void)CurrentStore(r, &store);
}

LSTATUS SetReadOnly(HKEY handle, LPCSTR subKey, bool readOnly)
{
    std::vector<std::string_view> names;
    if (LONG rc = SplitPath(subKey, &names)) return rc;
    Call call;
    if (LONG rc = call.Begin(handle)) return rc;
    return call.Transact(true, [&]() -> LONG {
        int64_t key = 0;
        bool wasReadOnly = false;
        if (LONG rc = Walk(*call.store, call.key, names, &key, &wasReadOnly)) return rc;
        return call.store->SetReadOnly(key, readOnly);
    });
}

}  // namespace tarn::registry

namespace {

LONG BeginTransaction(bool write)
{
    Registry& r = Global();
    std::unique_lock<std::mutex> guard(r.lock);
    if (OwnsTransaction(r)) {
        // Reads inside a run see the run; a run cannot grow out of a snapshot.
        if (write && !r.writing) return ERROR_INVALID_FUNCTION;
        ++r.depth;
        return ERROR_SUCCESS;
    }
    auto deadline = Deadline();
    bool told = false;
    for (;;) {
        bool otherThread = r.depth != 0;
        if (!otherThread) {
            Store* store = nullptr;
            if (LONG rc = CurrentStore(r, &store)) return rc;
            LONG code = store->Begin(write);
            if (!code) {
                r.owner = std::this_thread::get_id();
                r.depth = 1;
                r.writing = write;
                return ERROR_SUCCESS;
            }
            if (!store->Busy()) return code;
        }
        if (!WaitForTurn(r, guard, deadline, otherThread, &told)) return ERROR_BUSY;
    }
}

LONG EndTransaction()
{
    Registry& r = Global();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!OwnsTransaction(r)) return ERROR_INVALID_FUNCTION;
    if (--r.depth) return ERROR_SUCCESS;
    LONG code = r.store->Commit();
    if (code) r.store->Rollback();
    r.writing = false;
    r.released.notify_all();
    return code;
}

}  // namespace

LONG TarnRegBeginRun() { return BeginTransaction(true); }
LONG TarnRegEndRun() { return EndTransaction(); }
LONG TarnRegBeginSnapshot() { return BeginTransaction(false); }
LONG TarnRegEndSnapshot() { return EndTransaction(); }

LONG TarnRegCheckIntegrity(std::string* report)
{
    if (!report) return ERROR_INVALID_PARAMETER;
    std::string path;
    {
        Registry& r = Global();
        std::lock_guard<std::mutex> guard(r.lock);
        path = ChosenPath(r);
        // A copy in memory is checked where it is; a file is checked as a file, so that a
        // store too damaged to open still gets its report.
        if (path == ":memory:") {
            Store* store = nullptr;
            if (LONG rc = CurrentStore(r, &store)) return rc;
            return store->CheckIntegrity(report);
        }
    }
    return Store::CheckFile(path, report);
}

LONG TarnRegUseMemoryCopy()
{
    Registry& r = Global();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.depth) return ERROR_BUSY;
    Store* store = nullptr;
    if (LONG rc = CurrentStore(r, &store)) return rc;
    std::unique_ptr<Store> copy;
    if (LONG rc = Store::OpenCopy(*store, &copy)) return rc;
    // Key ids are the same in the copy, so the handles already open stay good.
    std::string from = r.copiedFrom.empty() ? ChosenPath(r) : r.copiedFrom;
    r.store = std::move(copy);
    r.chosenPath = ":memory:";
    r.copiedFrom = from;
    return ERROR_SUCCESS;
}

std::string TarnRegStorePath()
{
    Registry& r = Global();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.copiedFrom.empty() ? ChosenPath(r) : r.copiedFrom;
}

std::string TarnRegDiagnoseStore()
{
    std::string path = TarnRegStorePath();
    if (path == ":memory:") return "";
    // A missing store is no trouble here: the first write makes it.
    tarn::registry::StoreFacts facts = tarn::registry::GatherStoreFacts(path);
    return facts.exists ? tarn::registry::DescribeStoreTrouble(path, facts) : std::string();
}

void TarnRegSetWaitNotice(void (*notice)(const char* store)) { g_waitNotice = notice; }

std::string TarnRegStoreProblem()
{
    Registry& r = Global();
    std::lock_guard<std::mutex> guard(r.lock);
    // A store that opened can still be refused at its first write, for damage.
    if (r.problem.empty() && r.store) return r.store->Problem();
    return r.problem;
}
