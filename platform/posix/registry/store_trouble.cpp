/*
 * Collects what the system says about a store and its journals, then words one cause from it.
 * GatherStoreFacts makes the system calls; DescribeStoreTrouble works from the facts alone. The
 * facts start out as those of a healthy store, so a failed free-space query is not taken for a
 * full disk.
 */
#include "registry/store_trouble.h"

#include <cstdio>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarn::registry {

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Mode(unsigned mode)
{
    char text[8];
    // The mask leaves at most four octal digits, so the text fits with its terminator.
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

}  // namespace

StoreFacts GatherStoreFacts(const std::string& path)
{
    StoreFacts facts;
    struct stat info {};
    facts.exists = stat(path.c_str(), &info) == 0;
    if (facts.exists) {
        facts.mode = info.st_mode & 07777;
        // access answers for the real user and sees more than the mode bits, such as a file system
        // mounted read-only.
        facts.readable = access(path.c_str(), R_OK) == 0;
        facts.writable = access(path.c_str(), W_OK) == 0;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs space {};
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes
    // first so that the product is computed in 64 bits. With 4096-byte blocks, 15 free blocks
    // (61440 bytes) count as full and 16 do not.
    if (statvfs(folder.c_str(), &space) == 0) facts.freeBytes = (uint64_t)space.f_bavail * space.f_frsize;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string journal = path + suffix;
        struct stat beside {};
        if (lstat(journal.c_str(), &beside) != 0 || access(journal.c_str(), W_OK) == 0) continue;
        // Both lists grow together: the message pairs them by index.
        facts.lockedJournals.push_back(journal);
        facts.journalModes.push_back(beside.st_mode & 07777);
    }
    return facts;
}

std::string DescribeStoreTrouble(const std::string& path, const StoreFacts& facts)
{
    // The first cause that holds wins. A missing store must come first, because its other facts
    // keep their healthy defaults.
    if (!facts.exists) return "there is no store at " + Quoted(path) + "; nothing has been registered there yet";
    if (!facts.readable)
        return Quoted(path) + " cannot be read (mode " + Mode(facts.mode) + "); run chmod u+rw " + Quoted(path);
    if (facts.freeBytes < kFullDiskBytes)
        return "no space left on the disk that holds " + Quoted(path) + " (" + std::to_string(facts.freeBytes) +
               " bytes free); the store needs room for its journal even to be read";
    if (!facts.writable)
        return Quoted(path) + " cannot be written (mode " + Mode(facts.mode) + "); run chmod u+w " + Quoted(path);
    if (!facts.lockedJournals.empty()) {
        std::string names, modes;
        for (size_t i = 0; i < facts.lockedJournals.size(); ++i) {
            // Spaces separate the names so that the list also serves as the arguments of the chmod
            // command.
            names += (i ? " " : "") + Quoted(facts.lockedJournals[i]);
            modes += (i ? ", " : "") + Mode(facts.journalModes[i]);
        }
        return "the store's journal files " + names + " cannot be written (mode " + modes +
               ", left from a time the store was read-only); run chmod u+w " + names;
    }
    return "";
}

}  // namespace tarn::registry
