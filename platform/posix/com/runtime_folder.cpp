#include "com/runtime_folder.h"

#include "base/decimal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarn::com {
namespace {

std::string FolderName()
{
    const char* own = getenv("TARN_RUNTIME_DIR");
    if (own && *own) return own;
    const char* session = getenv("XDG_RUNTIME_DIR");
    if (session && *session) return std::string(session) + "/tarn";
    return "/tmp/tarn-" + std::to_string(geteuid());
}

std::string Absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    char* here = getcwd(nullptr, 0);
    if (!here) return path;
    std::string whole = std::string(here) + "/" + path;
    free(here);
    return whole;
}

HRESULT FromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// Parents the user asked for are made with the usual permissions; only the folder itself is private.
bool MakeParents(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

HRESULT Refuse(HRESULT hr, std::string* problem, const std::string& text)
{
    if (problem) *problem = text;
    return hr;
}

}  // namespace

std::string RuntimeFolderPath()
{
    std::string folder = Absolute(FolderName());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

HRESULT RuntimeFolder(std::string* path, std::string* problem)
{
    if (problem) problem->clear();
    if (!path) return E_POINTER;
    path->clear();
    const std::string folder = RuntimeFolderPath();
    // Looked at first: it is there on every call but the first.
    struct stat about {};
    bool there = lstat(folder.c_str(), &about) == 0;
    if (!there && errno == ENOENT) {
        bool made = mkdir(folder.c_str(), 0700) == 0;
        if (!made && errno == ENOENT && MakeParents(folder)) made = mkdir(folder.c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
            return Refuse(FromErrno(errno), problem,
                          "cannot create the runtime folder " + folder + ": " + strerror(errno));
        // The umask may have taken bits from a folder we made, never added any.
        if (made) chmod(folder.c_str(), 0700);
        there = lstat(folder.c_str(), &about) == 0;
    }
    if (!there)
        return Refuse(FromErrno(errno), problem, "cannot examine the runtime folder " + folder + ": " + strerror(errno));
    if (!S_ISDIR(about.st_mode))
        return Refuse(E_ACCESSDENIED, problem, "the runtime folder " + folder + " is not a directory");
    if (about.st_uid != geteuid())
        return Refuse(E_ACCESSDENIED, problem,
                      "the runtime folder " + folder + " belongs to user " + std::to_string(about.st_uid) +
                          ", not to this user (" + std::to_string(geteuid()) + ")");
    if ((about.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%03o", (unsigned)(about.st_mode & 0777));
        return Refuse(E_ACCESSDENIED, problem,
                      "the runtime folder " + folder + " is open to group or others (mode " + mode +
                          "); it must be 0700");
    }
    *path = folder;
    return S_OK;
}

// Read by hand, not through a stream: a stream's locale set-up costs a server on demand more
// than the rest of its start before publishing.
uint64_t ReadStartTime(pid_t pid)
{
    char path[32] = "/proc/";
    std::strcpy(WriteDecimal(path + 6, (uint64_t)pid), "/stat");
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[1024];
    ssize_t size = read(fd, line, sizeof line - 1);
    close(fd);
    if (size <= 0) return 0;
    line[size] = '\0';
    // The command name may hold spaces and parentheses; the fields follow its last ')'.
    char* rest = std::strrchr(line, ')');
    if (!rest) return 0;
    ++rest;
    // After the name come the state (field 3) and, nineteen fields on, the start time (field 22).
    std::string_view field;
    for (int i = 0; i < 20; ++i) {
        while (*rest == ' ') ++rest;
        const char* begin = rest;
        while (*rest && *rest != ' ' && *rest != '\n') ++rest;
        field = std::string_view(begin, (size_t)(rest - begin));
        if (field.empty()) return 0;
        // A zombie has ended; only its parent has yet to look.
        if (i == 0 && (field == "Z" || field == "X")) return 0;
    }
    uint64_t value = 0;
    return ParseDecimal(field, UINT64_MAX, &value) ? value : 0;
}

uint64_t OwnStartTime(pid_t* pid)
{
    // Our own never changes, and reading our own stat can take milliseconds: the kernel
    // gathers the times of every thread first. A forked child has a pid of its own.
    static std::atomic<pid_t> ownPid{0};
    static std::atomic<uint64_t> ownStart{0};
    *pid = getpid();
    if (ownPid.load(std::memory_order_acquire) == *pid) return ownStart.load(std::memory_order_relaxed);
    uint64_t start = ReadStartTime(*pid);
    if (start == 0) return 0;
    ownStart.store(start, std::memory_order_relaxed);
    ownPid.store(*pid, std::memory_order_release);
    return start;
}

uint64_t ProcessStartTime(pid_t pid)
{
    if (pid <= 0) return 0;
    if (pid != getpid()) return ReadStartTime(pid);
    pid_t own = 0;
    return OwnStartTime(&own);
}

}  // namespace tarn::com
