#include "com/activation/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "com/activation/start_report.h"
#include "com/com.h"
#include "com/runtime_folder.h"
#include "registry/registry.h"

extern char** environ;

namespace tarn::com::activation {
namespace {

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

// Everything below runs in children that share the client's memory, where only async-signal-safe
// calls belong. They run on a stack of their own, which the address sanitizer cannot know:
// left instrumented, it would warn at every call that does not return.
#define TARN_ON_ANOTHER_STACK __attribute__((no_sanitize_address))

// Marks every descriptor from `first` on to close at exec, in one system call instead of one
// per possible descriptor; false where the kernel cannot.
TARN_ON_ANOTHER_STACK bool CloseOnExecFrom(int first)
{
#ifdef SYS_close_range
    constexpr unsigned kCloseOnExec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11
    return syscall(SYS_close_range, (unsigned)first, ~0u, kCloseOnExec) == 0;
#else
    (void)first;
    return false;
#endif
}

// In the server's own process: it shares the middle's memory until its exec.
[[noreturn]] TARN_ON_ANOTHER_STACK void RunServer(const char* executable, char* const* argv, char* const* envp,
                                                  int report, volatile int* failed)
{
    // Its own session: no terminal or signal of the client's reaches it.
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    // The client's other descriptors (its sockets, its class lock) are not the server's.
    if (!CloseOnExecFrom(3)) {
        for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Except the end on which it tells us why it could not publish.
    if (report == kStartReportDescriptor) fcntl(report, F_SETFD, 0);
    else dup2(report, kStartReportDescriptor);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(executable, argv, envp);
    *failed = errno;
    _exit(127);
}

// What the client and the process between it and the server share: that process runs in the
// client's memory and descriptor table while the client waits.
struct Middle {
    const char* executable;
    char* const* argv;
    char* const* envp;
    int startReport;
    char* serverStack;  // the top of the server's stack until its exec
    pid_t server = -1;
    volatile int failed = 0;
    int pidfd = -1;
};

TARN_ON_ANOTHER_STACK int RunServerEntry(void* shared)
{
    Middle& middle = *static_cast<Middle*>(shared);
    RunServer(middle.executable, middle.argv, middle.envp, middle.startReport, &middle.failed);
}

// The process between client and server, made by clone with the client's memory, so that
// starting a server never copies the client's address space (a fork costs milliseconds on
// some machines). It starts the server the same way, on a stack of its own (vfork would return
// through the sanitizers' interceptor on a stack they do not know), and ends, so that the
// server is nobody's child of ours; it takes the pidfd while the server is still its unreaped
// child, so the pid cannot have passed to another process.
TARN_ON_ANOTHER_STACK int RunMiddle(void* shared)
{
    Middle& middle = *static_cast<Middle*>(shared);
    const pid_t server = clone(RunServerEntry, middle.serverStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &middle);
    middle.server = server;
    if (server < 0) middle.failed = ENOMEM;
    if (server > 0) middle.pidfd = (int)syscall(SYS_pidfd_open, server, 0);
    return 0;
}

// Room for each child's few frames, with the sanitizers' larger ones.
constexpr size_t kChildStack = 256 * 1024;

}  // namespace

HRESULT ServerProcess::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    if (arguments.empty() || arguments[0].empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const std::string executable = Executable(arguments[0]);
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string reportVariable =
        std::string(kStartReportVariable) + "=" + std::to_string(kStartReportDescriptor);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(const_cast<char*>(reportVariable.c_str()));
    envp.push_back(nullptr);

    // The server says on `startReport` why it could not publish.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return E_OUTOFMEMORY;
    FileDescriptor serverEnd(pair[1]);
    startReport_.Reset(pair[0]);
    // The middle's stack above, the server's below it.
    void* stack = mmap(nullptr, 2 * kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return E_OUTOFMEMORY;
    Middle middle{executable.c_str(), argv.data(), envp.data(), serverEnd.Get(), static_cast<char*>(stack) + kChildStack};
    // No handler of the client's may run in the children while they share its memory; the
    // server clears the mask before its exec.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const pid_t made = clone(RunMiddle, static_cast<char*>(stack) + 2 * kChildStack,
                             CLONE_VM | CLONE_VFORK | CLONE_FILES | SIGCHLD, &middle);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    munmap(stack, 2 * kChildStack);
    serverEnd.Reset();
    if (made < 0) return E_OUTOFMEMORY;
    int status = 0;
    while (waitpid(made, &status, 0) < 0 && errno == EINTR) {
    }
    if (middle.server <= 0) return E_OUTOFMEMORY;
    pid_ = middle.server;
    pidfd_.Reset(middle.pidfd);
    // Without a pidfd, the start time tells the server from a later process with its pid.
    if (!pidfd_) startTime_ = ProcessStartTime(middle.server);
    if (middle.failed != 0) return FromErrno(middle.failed);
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
        if (strncmp(*entry, "TARN_RUNTIME_DIR=", 17) == 0 || strncmp(*entry, "TARN_REGISTRY=", 14) == 0 ||
            strncmp(*entry, kStartReportVariable, sizeof kStartReportVariable - 1) == 0)
            continue;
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
    } else {
        // Found through the account, which the server, linked without the system's account
        // sources, may not see the same way.
        bool fromAccount = false;
        const std::string path = tarn::registry::StorePath(&fromAccount);
        if (fromAccount) environment.push_back("TARN_REGISTRY=" + path);
    }
    return environment;
}

}  // namespace tarn::com::activation
