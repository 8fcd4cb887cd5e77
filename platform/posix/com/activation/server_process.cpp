#include "com/activation/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "com/activation/runtime_folder.h"
#include "com/com.h"

extern char** environ;

namespace tarn::com::activation {
namespace {

// The two ends of a pipe, each closed by its owner.
struct Pipe {
    FileDescriptor read, write;
    bool Open()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        read.Reset(ends[0]);
        write.Reset(ends[1]);
        return true;
    }
};

HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOEXEC: return HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
    case ENOMEM: return E_OUTOFMEMORY;
    default: return CO_E_SERVER_EXEC_FAILURE;
    }
}

// execve does not search; a bare program name is looked for on PATH, as a shell would.
std::string Executable(const std::string& program)
{
    if (program.empty() || program.find('/') != std::string::npos) return program;
    const char* path = getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return program;
        start = end + 1;
    }
}

bool ReadWhole(int fd, void* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, (char*)data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += (size_t)got;
    }
    return true;
}

// Everything below runs in the children of a fork, where only async-signal-safe calls belong.

// Marks every descriptor from `first` on, except `kept`, to close at exec, in two system
// calls instead of one per possible descriptor; false where the kernel cannot.
bool CloseOnExecFrom(int first, int kept)
{
#ifdef SYS_close_range
    constexpr unsigned kCloseOnExec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11
    const unsigned last = ~0u;
    if (kept < first) return syscall(SYS_close_range, (unsigned)first, last, kCloseOnExec) == 0;
    if (kept > first && syscall(SYS_close_range, (unsigned)first, (unsigned)kept - 1, kCloseOnExec) != 0) return false;
    return syscall(SYS_close_range, (unsigned)kept + 1, last, kCloseOnExec) == 0;
#else
    (void)first, (void)kept;
    return false;
#endif
}

[[noreturn]] void RunServer(const char* executable, char* const* argv, char* const* envp, int go, int report)
{
    // Its own session: no terminal or signal of the client's reaches it.
    setsid();
    char byte;
    while (read(go, &byte, 1) < 0 && errno == EINTR) {
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    // The client's other descriptors (its sockets, its class lock) are not the server's.
    if (!CloseOnExecFrom(3, report)) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != report) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
    execve(executable, argv, envp);
    int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

HRESULT ServerProcess::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    if (arguments.empty() || arguments[0].empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::string executable = Executable(arguments[0]);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The server waits on `go` until its client watches it; `report` carries its pid, then
    // the errno of a failed exec (end of file: the program runs).
    Pipe go, report;
    if (!go.Open() || !report.Open()) return E_OUTOFMEMORY;
    pid_t middle = fork();
    if (middle < 0) return E_OUTOFMEMORY;
    if (middle == 0) {
        pid_t server = fork();
        if (server == 0) RunServer(executable.c_str(), argv.data(), envp.data(), go.read.Get(), report.write.Get());
        (void)!write(report.write.Get(), &server, sizeof server);
        _exit(0);
    }
    go.read.Reset();
    report.write.Reset();
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t server = -1;
    if (!ReadWhole(report.read.Get(), &server, sizeof server) || server <= 0) return E_OUTOFMEMORY;
    pid_ = server;
    startTime_ = ProcessStartTime(server);
    pidfd_.Reset((int)syscall(SYS_pidfd_open, server, 0));
    if (pidfd_) fcntl(pidfd_.Get(), F_SETFD, FD_CLOEXEC);
    char start = 1;
    (void)!write(go.write.Get(), &start, 1);
    go.write.Reset();
    int error = 0;
    if (ReadWhole(report.read.Get(), &error, sizeof error)) return FromErrno(error);
    return S_OK;
}

bool ServerProcess::HasExited() const
{
    if (pidfd_) {
        pollfd ended{pidfd_.Get(), POLLIN, 0};
        return poll(&ended, 1, 0) > 0;
    }
    return ProcessStartTime(pid_) != startTime_ || startTime_ == 0;
}

std::vector<std::string> ServerEnvironment(const std::string& runtimeFolder)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (strncmp(*entry, "TARN_RUNTIME_DIR=", 17) == 0 || strncmp(*entry, "TARN_REGISTRY=", 14) == 0) continue;
        environment.push_back(*entry);
    }
    environment.push_back("TARN_RUNTIME_DIR=" + runtimeFolder);
    const char* store = getenv("TARN_REGISTRY");
    if (store && *store) {
        std::string path = store;
        if (path != ":memory:" && path[0] != '/') {
            char* here = getcwd(nullptr, 0);
            if (here) path = std::string(here) + "/" + path;
            free(here);
        }
        environment.push_back("TARN_REGISTRY=" + path);
    }
    return environment;
}

}  // namespace tarn::com::activation
