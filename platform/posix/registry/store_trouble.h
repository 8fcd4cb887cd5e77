// Why a store file cannot be read or written, in the words of its real cause: a full disk, a
// file that cannot be read or written, a missing store, or journals beside it that keep an
// old mode. The facts are gathered apart from the words, so that each cause can be shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::registry {

struct StoreFacts {
    bool exists = true;
    bool readable = true;
    bool writable = true;
    unsigned mode = 0600;
    uint64_t freeBytes = UINT64_MAX;         // on the file system that holds the store
    std::vector<std::string> lockedJournals;  // "-wal" and "-shm" files that cannot be written
    std::vector<unsigned> journalModes;       // their modes, in the same order
};

// Below this much free space the store cannot grow its journal, and the disk counts as full.
constexpr uint64_t kFullDiskBytes = 64 * 1024;

StoreFacts GatherStoreFacts(const std::string& path);
// The cause, with the fix when there is one; empty when the facts show nothing wrong.
std::string DescribeStoreTrouble(const std::string& path, const StoreFacts& facts);

}  // namespace tarn::registry
