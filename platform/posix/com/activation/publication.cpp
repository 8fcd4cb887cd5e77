#include "com/activation/publication.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/decimal.h"
#include "base/file_descriptor.h"
#include "base/guid_text.h"
#include "com/runtime_folder.h"

namespace tarn::com::activation {
namespace {

constexpr char kSuffix[] = ".class";
constexpr char kFirstLine[] = "tarn-class-record 1";
constexpr off_t kMaxRecordSize = 4096;

// Written and read without a stream: the locale that a stream sets up would be most of a new
// server's work before it publishes, and of a client's first activation.
std::string Text(const Publication& record)
{
    return std::string(kFirstLine) + "\nclsid " + GuidText(record.clsid) + "\nendpoint " + record.endpoint + "\npid " +
           std::to_string(record.pid) + "\nstart " + std::to_string(record.startTime) + "\n";
}

bool Number(const std::string& text, uint64_t* value) { return ParseDecimal(text, UINT64_MAX, value); }

// A record is a small file of ours. Whatever else sits at its path (a link, a FIFO, a device,
// a directory, a large file) is no record: it is opened without following links and without
// blocking, and only looked into when it is a regular file of at most kMaxRecordSize bytes.
bool ReadRecordText(const std::string& path, std::string* text)
{
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    struct stat about {};
    if (fstat(fd.Get(), &about) != 0 || !S_ISREG(about.st_mode) || about.st_size > kMaxRecordSize) return false;
    // In small pieces: a record is some hundred bytes, and a buffer of the largest on the stack
    // would cost a new process a page of stack that nothing else touches. A record is put in
    // place whole, by rename, so once its size is read there is no more to ask for.
    char piece[512];
    text->clear();
    while (text->size() < (size_t)about.st_size) {
        ssize_t got = read(fd.Get(), piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text->append(piece, (size_t)got);
        if (text->size() > (size_t)kMaxRecordSize) return false;
    }
    return true;
}

bool ParseRecord(const std::string& path, Publication* record)
{
    std::string whole;
    if (!ReadRecordText(path, &whole)) return false;
    // Lines as getline gives them: the last one may lack its newline.
    size_t at = 0;
    std::string line;
    auto next = [&] {
        if (at >= whole.size()) return false;
        size_t end = whole.find('\n', at);
        if (end == std::string::npos) end = whole.size();
        line.assign(whole, at, end - at);
        at = end + 1;
        return true;
    };
    if (!next() || line != kFirstLine) return false;
    Publication read;
    bool haveClass = false, haveEndpoint = false, havePid = false, haveStart = false;
    while (next()) {
        size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        std::string key = line.substr(0, space), value = line.substr(space + 1);
        uint64_t number = 0;
        if (key == "clsid") {
            haveClass = ParseGuidText(value, &read.clsid);
        } else if (key == "endpoint") {
            read.endpoint = value;
            haveEndpoint = !value.empty();
        } else if (key == "pid") {
            havePid = Number(value, &number) && number > 0 && number <= INT32_MAX;
            read.pid = (pid_t)number;
        } else if (key == "start") {
            haveStart = Number(value, &read.startTime);
        } else {
            return false;
        }
    }
    if (!haveClass || !haveEndpoint || !havePid || !haveStart) return false;
    *record = read;
    return true;
}

// A name no other writer in the folder uses: pid, and a count within the process.
std::string PrivateName(const std::string& folder, const char* what)
{
    static std::atomic<uint32_t> counter{0};
    return folder + "/." + what + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string RecordPath(const std::string& folder, REFCLSID clsid)
{
    return folder + "/" + GuidText(clsid) + kSuffix;
}

HRESULT WritePublication(const std::string& folder, const Publication& record, std::string* problem)
{
    if (record.endpoint.empty() || record.endpoint.find('\n') != std::string::npos) return E_INVALIDARG;
    const std::string text = Text(record);
    const std::string temporary = PrivateName(folder, "record");
    const std::string path = RecordPath(folder, record.clsid);
    auto fail = [&](const std::string& what) {
        if (problem) *problem = what + ": " + strerror(errno);
        return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
    };
    // Something there that is no record is not ours to replace: it is reported instead.
    struct stat about {};
    Publication old;
    if (lstat(path.c_str(), &about) == 0 && !ParseRecord(path, &old)) {
        if (problem) *problem = "something that is not a class record is at " + path + "; it is left as it is";
        return HRESULT_FROM_WIN32(ERROR_CANTWRITE);
    }
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + temporary);
    ssize_t wrote = write(fd, text.data(), text.size());
    if (wrote >= 0 && wrote != (ssize_t)text.size()) errno = ENOSPC;
    bool written = wrote == (ssize_t)text.size();
    written = close(fd) == 0 && written;
    if (!written) {
        HRESULT hr = fail("cannot write " + temporary);
        unlink(temporary.c_str());
        return hr;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        HRESULT hr = fail("cannot put the record in place at " + path);
        unlink(temporary.c_str());
        return hr;
    }
    return S_OK;
}

bool ReadPublication(const std::string& folder, REFCLSID clsid, Publication* record)
{
    Publication read;
    if (!ParseRecord(RecordPath(folder, clsid), &read) || read.clsid != clsid) return false;
    *record = read;
    return true;
}

void RemovePublication(const std::string& folder, const Publication& record)
{
    const std::string path = RecordPath(folder, record.clsid);
    // Anything but our own record is someone else's and is not even moved: a client that looks
    // for the class meanwhile must find it.
    Publication present;
    if (!ParseRecord(path, &present) || present.clsid != record.clsid || !SameProcess(present, record)) return;
    // Taking the record away by rename first means a record that another process writes
    // meanwhile is never the one deleted.
    const std::string claimed = PrivateName(folder, "claim");
    if (rename(path.c_str(), claimed.c_str()) != 0) return;
    Publication found;
    bool ours = ParseRecord(claimed, &found) && found.clsid == record.clsid && SameProcess(found, record);
    if (ours) {
        unlink(claimed.c_str());
        return;
    }
    // Someone else's goes back, unless a newer record has taken its place.
    if (renameat2(AT_FDCWD, claimed.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) unlink(claimed.c_str());
}

bool SameProcess(const Publication& a, const Publication& b)
{
    return a.pid == b.pid && a.startTime == b.startTime;
}

bool IsLive(const Publication& record)
{
    return record.startTime != 0 && ProcessStartTime(record.pid) == record.startTime;
}

bool FindLivePublication(const std::string& folder, REFCLSID clsid, const Publication* passOver, Publication* record)
{
    if (!ReadPublication(folder, clsid, record) || !IsLive(*record)) return false;
    return !(passOver && SameProcess(*record, *passOver));
}

std::vector<Publication> ListPublications()
{
    std::vector<Publication> live;
    std::string folder;
    if (FAILED(RuntimeFolder(&folder))) return live;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return live;
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        const size_t suffix = sizeof kSuffix - 1;
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0) names.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : names) {
        GUID clsid;
        if (!ParseGuidText(name.substr(0, name.size() - (sizeof kSuffix - 1)), &clsid)) continue;
        Publication record;
        if (!ReadPublication(folder, clsid, &record)) continue;
        if (IsLive(record)) live.push_back(record);
        else RemovePublication(folder, record);
    }
    return live;
}

}  // namespace tarn::com::activation
