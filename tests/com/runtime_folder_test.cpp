/*
 * Checks that the runtime folder is created private, that its path comes back absolute and that
 * unfit places are refused, then that start times tell a live process from a gone one. The folder
 * tests point TARN_RUNTIME_DIR into a temporary directory, call RuntimeFolder and judge its
 * result, path and problem text. The environment, umask and working directory belong to the whole
 * process, so each test puts back what it changed. The start-time tests fork, and their children
 * leave through _exit so that they never run the rest of the suite.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/com/runtime_folder.h"
#include "tests/support/temp_dir.h"

using tarn::com::ProcessStartTime;
using tarn::com::RuntimeFolder;

namespace {

// Points TARN_RUNTIME_DIR somewhere for one test and puts the old value back.
class RuntimeDirSetting {
public:
    explicit RuntimeDirSetting(const std::string& value)
    {
        const char* old = getenv("TARN_RUNTIME_DIR");
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (old) m_old = old;
        setenv("TARN_RUNTIME_DIR", value.c_str(), 1);
    }
    ~RuntimeDirSetting()
    {
        if (m_had) setenv("TARN_RUNTIME_DIR", m_old.c_str(), 1);
        else unsetenv("TARN_RUNTIME_DIR");
    }

private:
    // Tells a variable that was unset from one set to an empty string, so the destructor restores
    // the right one.
    bool m_had = false;
    std::string m_old;
};

// The permission bits of a path, or 0 when stat fails, so a missing folder cannot pass for 0700.
mode_t ModeOf(const std::string& path)
{
    struct stat about {};
    return stat(path.c_str(), &about) == 0 ? (about.st_mode & 0777) : 0;
}

}  // namespace

TEST(RuntimeFolder, IsCreatedPrivateWithItsParents)
{
    tarn::fixture::TempDir top;
    const std::string wanted = top.path() + "/one/two/run";
    RuntimeDirSetting setting(wanted + "/");
    // With no umask to strip bits, the 0700 checked below must come from the modes RuntimeFolder
    // itself sets.
    mode_t old = umask(0);
    std::string path, problem;
    HRESULT hr = RuntimeFolder(&path, &problem);
    umask(old);
    ASSERT_EQ(hr, S_OK) << problem;
    EXPECT_EQ(path, wanted);
    EXPECT_EQ(ModeOf(wanted), 0700u);
    EXPECT_EQ(RuntimeFolder(&path, &problem), S_OK) << "an existing private folder is taken as it is";
}

TEST(RuntimeFolder, ARelativeNameBecomesAbsolute)
{
    tarn::fixture::TempDir top;
    char* here = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(top.path().c_str()), 0);
    std::string path;
    HRESULT hr;
    {
        RuntimeDirSetting setting("run");
        hr = RuntimeFolder(&path);
    }
    // Goes back before hr is checked: a failed ASSERT returns at once and would strand later tests
    // in a removed directory.
    ASSERT_EQ(chdir(here), 0);
    free(here);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(path, top.path() + "/run");
}

TEST(RuntimeFolder, AFolderOthersCouldUseIsRefusedWithAClearProblem)
{
    // 0750 opens only group bits and 0703 only the bits of others, so each is tested alone; the
    // last case keeps 0700, leaving the owner as the sole reason.
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: the test's own user
        const char* problem;
    } cases[] = {
        {"group can read", 0750, 0, "open to group or others (mode 750)"},
        {"others can write", 0703, 0, "open to group or others (mode 703)"},
        {"another user's", 0700, 65534, "belongs to user 65534"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner && geteuid() != 0) continue;  // only root can give a folder away
        tarn::fixture::TempDir top;
        const std::string folder = top.path() + "/run";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask; chmod sets it exactly.
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(chown(folder.c_str(), c.owner, (gid_t)-1), 0);
        }
        RuntimeDirSetting setting(folder);
        std::string path = "stale", problem;
        EXPECT_EQ(RuntimeFolder(&path, &problem), E_ACCESSDENIED);
        EXPECT_EQ(path, "");
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_NE(problem.find(folder), std::string::npos) << problem;
    }
}

TEST(RuntimeFolder, AFileInItsPlaceIsRefused)
{
    tarn::fixture::TempDir top;
    const std::string file = top.path() + "/run";
    FILE* made = fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    fclose(made);
    RuntimeDirSetting setting(file);
    std::string path, problem;
    EXPECT_TRUE(FAILED(RuntimeFolder(&path, &problem)));
    EXPECT_FALSE(problem.empty());
}

TEST(ProcessStartTime, IsStableForALiveProcessAndZeroForAGoneOne)
{
    uint64_t mine = ProcessStartTime(getpid());
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(ProcessStartTime(getpid()), mine);
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Reaps the child: until then it stays a zombie that still holds its pid.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(ProcessStartTime(child), 0u);
    EXPECT_EQ(ProcessStartTime(0), 0u);
    EXPECT_EQ(ProcessStartTime(-1), 0u);
}

// Our start time is read once and kept with our pid; a forked child must not go on with its
// parent's, or its endpoint's name would name the parent.
TEST(OwnStartTime, IsAForkedChildsOwn)
{
    pid_t own = 0;
    // Called before the fork, so the child inherits values already kept for the parent.
    const uint64_t mine = tarn::com::OwnStartTime(&own);
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(own, getpid());
    // Start times count clock ticks: a child forked in our own tick would share ours.
    usleep(30 * 1000);
    pid_t child = fork();
    if (child == 0) {
        pid_t childs = 0;
        const uint64_t start = tarn::com::OwnStartTime(&childs);
        const bool right = childs == getpid() && start == tarn::com::ReadStartTime(getpid()) && start != mine;
        // The exit status carries the verdict, since a failure recorded in the child's memory
        // would not reach the parent.
        _exit(right ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
