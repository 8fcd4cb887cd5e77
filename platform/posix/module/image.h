// A data-only view of an executable file: the resource section that the build put into it,
// mapped read-only, and the .res records found in it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/types.h"

namespace tarn::module {

// A resource type or name as a .res record stores it: an ordinal, or UTF-16 text.
struct ResourceName {
    bool isOrdinal = true;
    WORD ordinal = 0;
    std::u16string text;
};

struct ResourceEntry {
    ResourceName type;
    ResourceName name;
    WORD language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

class ModuleImage {
public:
    // Opens the file read-only and maps its resource section; a Win32 code on failure.
    static DWORD Open(const char* path, std::unique_ptr<ModuleImage>* image);
    ~ModuleImage();
    ModuleImage(const ModuleImage&) = delete;
    ModuleImage& operator=(const ModuleImage&) = delete;

    const std::vector<ResourceEntry>& Entries() const { return entries_; }

private:
    ModuleImage() = default;
    DWORD MapSection(int fd, uint64_t offset, uint64_t size);

    void* mapping_ = nullptr;
    size_t mappingLength_ = 0;
    std::vector<ResourceEntry> entries_;
};

// Reads the records of a .res file; false when they do not fit the bytes.
bool ParseResources(const BYTE* bytes, size_t size, std::vector<ResourceEntry>* entries);

}  // namespace tarn::module
