// Runs and snapshots of a file store, seen from other processes and threads.
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "registry/store_control.h"
#include "tests/support/temp_dir.h"
#include "tests/registry/registry_fixture.h"

namespace {

// Puts the store in a file, because the child processes of these tests reach it by path.
class Runs : public FreshStore {
protected:
    void SetUp() override
    {
        FreshStore::SetUp();
        m_path = m_dir.path() + "/registry.db";
        ASSERT_EQ(tarn::registry::UseStore(m_path.c_str()), ERROR_SUCCESS);
    }
    // Whether another process sees HKCU\`path`.
    bool OthersSee(const std::string& path)
    {
        // The child opens the store by its path, so it finds what has been committed and not what
        // this process still holds in an open run.
        pid_t pid = fork();
        if (pid == 0) {
            Key key;
            bool seen = tarn::registry::UseStore(m_path.c_str()) == ERROR_SUCCESS &&
                        RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
            // _exit keeps the child from running the exit handlers and static destructors it
            // inherited from the test process.
            _exit(seen ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Any other ending counts as not seen, including a child that could not open the store.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    tarn::fixture::TempDir m_dir;
    std::string m_path;
};

int Status(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A death by signal is reported above 128: SIGKILL is 9, so a killed child gives 137, which no
    // exit code used here equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Runs, ARunIsSeenWholeWhenItEndsOrAtANormalExitAndNotAtAllWhenKilled)
{
    enum class End { EndRun, Exit, Kill };
    struct Case {
        const char* key;
        End end;
        bool kept;
    };
    const Case cases[] = {
        {"Ended", End::EndRun, true},
        {"Exited", End::Exit, true},
        {"Killed", End::Kill, false},
    };
    for (const Case& c : cases) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each failing step has its own exit code, so the status printed by the parent tells
            // which one it was.
            if (tarn::registry::UseStore(m_path.c_str()) || TarnRegBeginRun()) _exit(3);
            // Two keys per run, so that a run kept only in part would show one key without the
            // other.
            for (const char* sub : {"\\One", "\\Two"})
                if (CreateOnly(HKEY_CURRENT_USER, (std::string(c.key) + sub).c_str())) _exit(4);
            // No exit handler runs after this _exit, so the keys can only have been kept by the
            // explicit end.
            if (c.end == End::EndRun) _exit(TarnRegEndRun() == ERROR_SUCCESS ? 0 : 5);
            // The run is still open here. Unlike _exit, std::exit runs exit handlers and static
            // destructors, and the keys must be kept on this way out.
            if (c.end == End::Exit) std::exit(0);
            // SIGKILL cannot be caught, so no code of the process gets a chance to commit the open
            // run.
            raise(SIGKILL);
        }
        EXPECT_EQ(Status(pid), c.end == End::Kill ? 128 + SIGKILL : 0) << c.key;
        EXPECT_EQ(OthersSee(std::string(c.key) + "\\One"), c.kept) << c.key;
        EXPECT_EQ(OthersSee(std::string(c.key) + "\\Two"), c.kept) << c.key;
    }
}

TEST_F(Runs, NestedRunsCommitAtTheOutermostEnd)
{
    ASSERT_EQ(TarnRegBeginRun(), ERROR_SUCCESS);
    ASSERT_EQ(TarnRegBeginRun(), ERROR_SUCCESS);
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Nested"), ERROR_SUCCESS);
    ASSERT_EQ(TarnRegEndRun(), ERROR_SUCCESS);
    // The first end closes only the inner level; the key stays invisible to others until the
    // second.
    EXPECT_FALSE(OthersSee("Nested"));
    ASSERT_EQ(TarnRegEndRun(), ERROR_SUCCESS);
    EXPECT_TRUE(OthersSee("Nested"));
    EXPECT_EQ(TarnRegEndRun(), ERROR_INVALID_FUNCTION) << "an end without a begin";
}

TEST_F(Runs, AFailedCallInsideARunUndoesOnlyItself)
{
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Locked"), ERROR_SUCCESS);
    ASSERT_EQ(tarn::registry::SetReadOnly(HKEY_CURRENT_USER, "Locked", true), ERROR_SUCCESS);
    ASSERT_EQ(TarnRegBeginRun(), ERROR_SUCCESS);
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Before"), ERROR_SUCCESS);
    // The refused call sits between two good ones. Had it rolled back the whole run, "Before"
    // would be missing below; had it closed the run, TarnRegEndRun would fail.
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Locked\\Refused"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "After"), ERROR_SUCCESS);
    ASSERT_EQ(TarnRegEndRun(), ERROR_SUCCESS);
    EXPECT_TRUE(OthersSee("Before"));
    EXPECT_TRUE(OthersSee("After"));
}

TEST_F(Runs, ASecondWriterWaitsForTheRunWhileReadersGoOn)
{
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Existing"), ERROR_SUCCESS);
    int started[2], done[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(done), 0);
    // Forked before the run begins, so the child does not inherit an open run.
    pid_t writer = fork();
    if (writer == 0) {
        char go;
        // Blocks until the parent writes its byte, which it does only once its run is open and
        // "First" exists. Without this the child might write first and have nothing to wait for.
        if (read(started[0], &go, 1) != 1) _exit(3);
        if (tarn::registry::UseStore(m_path.c_str())) _exit(4);
        Key key;
        if (Create(HKEY_CURRENT_USER, "Second", key)) _exit(5);
        // It went on only after the run ended, so it sees the whole run.
        Key first;
        // "First\Last" is created late in the run, after the parent's sleep, so exit code 6 means
        // that the writer got through too early.
        _exit(RegOpenKeyExA(HKEY_CURRENT_USER, "First\\Last", 0, KEY_READ, &first) == ERROR_SUCCESS ? 0 : 6);
    }
    ASSERT_EQ(TarnRegBeginRun(), ERROR_SUCCESS);
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "First"), ERROR_SUCCESS);
    ASSERT_EQ(write(started[1], "g", 1), 1);
    // A reader of another process is not held up by the run and does not see it.
    EXPECT_TRUE(OthersSee("Existing"));
    EXPECT_FALSE(OthersSee("First"));
    // Gives the second writer time to get through if nothing holds it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(OthersSee("Second")) << "the second writer is still waiting";
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "First\\Last"), ERROR_SUCCESS);
    ASSERT_EQ(TarnRegEndRun(), ERROR_SUCCESS);
    EXPECT_EQ(Status(writer), 0);
    EXPECT_TRUE(OthersSee("Second"));
}

TEST_F(Runs, AnotherThreadWritesAfterTheRunNotInsideIt)
{
    ASSERT_EQ(TarnRegBeginRun(), ERROR_SUCCESS);
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Mine"), ERROR_SUCCESS);
    // -1 stands for a call that has not returned yet.
    LONG other = -1;
    // This thread uses the same process-wide store, so the test shows that a run belongs to the
    // thread that began it: the write must neither join the run nor fail, only wait.
    std::thread thread([&] { other = CreateOnly(HKEY_CURRENT_USER, "Theirs"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(other, -1) << "the thread waits for the run";
    ASSERT_EQ(TarnRegEndRun(), ERROR_SUCCESS);
    thread.join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_TRUE(OthersSee("Theirs"));
}

TEST_F(Runs, ASnapshotReadsOneStateAndRefusesWrites)
{
    ASSERT_EQ(TarnRegBeginSnapshot(), ERROR_SUCCESS);
    pid_t pid = fork();
    // Both calls return 0 on success, so the child exits with 1 if either of them fails.
    if (pid == 0) _exit(tarn::registry::UseStore(m_path.c_str()) || CreateOnly(HKEY_CURRENT_USER, "Later") ? 1 : 0);
    ASSERT_EQ(Status(pid), 0) << "a writer is not held up by a snapshot";
    Key key;
    // "Later" is already committed, but the snapshot keeps showing the state from before. The same
    // open succeeds below once the snapshot has ended.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Later", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Mine"), ERROR_ACCESS_DENIED);
    // A run exists to write, so it cannot begin inside a snapshot.
    EXPECT_EQ(TarnRegBeginRun(), ERROR_INVALID_FUNCTION);
    ASSERT_EQ(TarnRegEndSnapshot(), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Later", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(Runs, AMemoryCopyKeepsTheHandlesAndWritesNothingToTheFile)
{
    Key key;
    // Opened before the switch to memory; the writes below go through this same handle.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Copied", key), ERROR_SUCCESS);
    ASSERT_EQ(TarnRegUseMemoryCopy(), ERROR_SUCCESS);
    EXPECT_EQ(TarnRegStorePath(), m_path);
    EXPECT_EQ(SetString(key, "v", "only in memory"), ERROR_SUCCESS);
    ASSERT_EQ(CreateOnly(key, "Sub"), ERROR_SUCCESS);
    LONG rc = 0;
    EXPECT_EQ(GetString(key, "v", &rc), "only in memory");
    // "Copied" was written before the switch and is in the file, while "Sub" was created after it
    // and exists only in memory.
    EXPECT_TRUE(OthersSee("Copied"));
    EXPECT_FALSE(OthersSee("Copied\\Sub"));
    std::string report;
    EXPECT_EQ(TarnRegCheckIntegrity(&report), ERROR_SUCCESS);
    EXPECT_EQ(report, "ok");
}

}  // namespace

namespace {

// Another connection to the store that holds its write lock until Release.
class WriteLock {
public:
    explicit WriteLock(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN IMMEDIATE takes the write lock at once, not at the first write. If that fails,
        // Held() stays false, so tests check it before relying on the lock.
        m_held = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock()
    {
        Release();
        sqlite3_close(m_db);
    }
    bool Held() const { return m_held; }
    void Release()
    {
        // The flag makes a second Release, such as the destructor's, do nothing.
        if (m_held) sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        m_held = false;
    }

private:
    sqlite3* m_db = nullptr;
    // Atomic because Release may be called from another thread than the one that made the lock.
    std::atomic<bool> m_held{false};
};

}  // namespace

TEST_F(Runs, AThreadWaitingForAnotherWriterHoldsUpNoOtherThread)
{
    ASSERT_EQ(CreateOnly(HKEY_CURRENT_USER, "Existing"), ERROR_SUCCESS);
    WriteLock other(m_path);
    ASSERT_TRUE(other.Held());
    std::atomic<bool> released{false};
    LONG waited = -1;
    // Blocks on the lock held by `other` until the release thread lets go after 3 seconds. The
    // read below starts after about 100 ms, while this writer is waiting.
    std::thread writer([&] { waited = CreateOnly(HKEY_CURRENT_USER, "Waited"); });
    // Should a reader be held up behind the waiting writer, the other writer lets go in the end.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Set before the lock is released, so a read that could finish only thanks to the release
        // is sure to find it true.
        released = true;
        other.Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Key key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Existing", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_FALSE(released) << "the read waited for the other process's writer";
    release.join();
    writer.join();
    EXPECT_EQ(waited, ERROR_SUCCESS);
}

TEST_F(Runs, AWriterGivesUpWithErrorBusyWhenAnotherKeepsTheStore)
{
    WriteLock other(m_path);
    ASSERT_TRUE(other.Held());
    // Shorter than the time the lock is held, so both calls below run into the limit instead of
    // waiting for Release.
    tarn::registry::SetWaitLimit(std::chrono::milliseconds(300));
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Refused"), ERROR_BUSY);
    // A run meets the busy store at its begin, not at its first write.
    EXPECT_EQ(TarnRegBeginRun(), ERROR_BUSY);
    // The fixture does not reset the limit itself, so the test sets a long one again before it
    // goes on.
    tarn::registry::SetWaitLimit(std::chrono::seconds(20));
    other.Release();
    EXPECT_EQ(CreateOnly(HKEY_CURRENT_USER, "Accepted"), ERROR_SUCCESS);
}
