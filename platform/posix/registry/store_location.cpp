/*
 * Creates a store's folders and file when they are missing, and refuses a place that another user
 * could change. PrepareStoreLocation goes from the outside in: the folders, the check of the
 * folder that holds the file, the file itself, then the journals beside it. The first refusal ends
 * it, with the reason in `problem`. The store and its journals pass the same file check. The
 * journals' modes are restored last, after those checks, and that step can also be called by
 * itself.
 */
#include "registry/store_location.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::registry {

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

LONG MakeFolders(const std::string& path, std::string* problem)
{
    // The search starts at 1 so that the leading slash of an absolute path does not yield a folder
    // with an empty name. "/a/b/registry.db" makes "/a" and then "/a/b"; the part after the last
    // slash is left to the caller.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        // EEXIST is also the answer when a plain file has this name. The next mkdir below it then
        // fails, or CheckFolder refuses it as the last folder.
        if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) continue;
        *problem = "cannot create the folder " + Quoted(folder) + ": " + std::strerror(errno);
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

LONG CheckFolder(const std::string& folder, std::string* problem)
{
    // stat follows links, so a linked folder is judged by its target.
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *problem = "the folder " + Quoted(folder) + " cannot be used";
        return ERROR_PATH_NOT_FOUND;
    }
    // A sticky folder lets nobody remove or rename another user's file; the file's own check
    // then decides.
    if (info.st_mode & S_ISVTX) return ERROR_SUCCESS;
    // Root is accepted as owner because it can change the file wherever it lies.
    if (info.st_uid != getuid() && info.st_uid != 0) {
        *problem = "bad ownership of the folder " + Quoted(folder) + ": it belongs to uid " +
                   std::to_string(info.st_uid) + "; use a folder of your own for TARN_REGISTRY";
        return ERROR_ACCESS_DENIED;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *problem = "bad permissions on the folder " + Quoted(folder) + ": group or others can write it; run chmod go-w " +
                   Quoted(folder);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

LONG CheckFile(const std::string& path, const struct stat& info, std::string* problem)
{
    if (!S_ISREG(info.st_mode)) {
        *problem = Quoted(path) + " is not a regular file";
        return ERROR_ACCESS_DENIED;
    }
    if (info.st_uid != getuid()) {
        *problem = "bad ownership of " + Quoted(path) + ": it belongs to uid " + std::to_string(info.st_uid) +
                   "; run chown " + std::to_string(getuid()) + " " + Quoted(path) + " or use a store of your own";
        return ERROR_ACCESS_DENIED;
    }
    // Only the write bits count here: mode 0644 passes, 0664 is refused.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        *problem = "bad permissions on " + Quoted(path) + ": group or others can write it; run chmod go-w " +
                   Quoted(path);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG PrepareStoreLocation(const std::string& path, std::string* problem)
{
    if (LONG rc = MakeFolders(path, problem)) return rc;
    size_t slash = path.rfind('/');
    // "registry.db" gives ".", "/registry.db" gives "/", and "/a/registry.db" gives "/a".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (LONG rc = CheckFolder(folder, problem)) return rc;
    // O_NOFOLLOW: a link planted where the store should be must not make us create or open a
    // file somewhere else.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // Kept at once, since building the message may change errno.
        int error = errno;
        if (error == ELOOP) {
            *problem = Quoted(path) + " is a symbolic link; the store is opened only where it is, remove the link "
                                      "or point TARN_REGISTRY at the file itself";
            return ERROR_ACCESS_DENIED;
        }
        *problem = "cannot open " + Quoted(path) + ": " + std::strerror(error);
        return error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    }
    struct stat info {};
    // fstat asks about the file that was opened, whatever its name leads to by now.
    LONG rc = fstat(fd, &info) == 0 ? CheckFile(path, info, problem) : ERROR_CANTOPEN;
    close(fd);
    if (rc) return rc;
    // SQLite opens its journals by name, following links: they must be ours too when present.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::string journal = path + suffix;
        struct stat beside {};
        // A journal that is not there is normal. lstat sees a link itself, where stat would report
        // its target.
        if (lstat(journal.c_str(), &beside) != 0) continue;
        if (S_ISLNK(beside.st_mode)) {
            *problem = Quoted(journal) + " is a symbolic link; remove it";
            return ERROR_ACCESS_DENIED;
        }
        if (LONG bad = CheckFile(journal, beside, problem)) return bad;
    }
    RestoreJournalModes(path);
    return ERROR_SUCCESS;
}

void RestoreJournalModes(const std::string& path)
{
    // SQLite's name for a database in memory, which has no files beside it.
    if (path == ":memory:") return;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string journal = path + suffix;
        struct stat info {};
        // Checked again here because a caller may come without PrepareStoreLocation's checks.
        if (lstat(journal.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) continue;
        // A journal its owner can already read and write keeps its mode; any other gets exactly
        // 0600, so 0440 also loses its group read bit.
        if ((info.st_mode & 0600) != 0600) chmod(journal.c_str(), 0600);
    }
}

}  // namespace tarn::registry
