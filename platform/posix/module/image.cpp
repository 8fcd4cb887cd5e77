/*
 * Finds the resource section in an ELF file, maps it read-only and splits it into resource
 * entries. Open checks the file's identification and picks the 32-bit or 64-bit header layout;
 * FindSection then locates the section by name, MapSection maps it, and ParseResources walks its
 * records. The entries point into the mapping instead of copying the data, so they are good only
 * while the ModuleImage lives. Sizes and offsets from the file are checked against its length
 * before they are used.
 */
#include "module/image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_descriptor.h"
#include "module/module.h"

namespace tarn::module {
namespace {

constexpr DWORD kErrorOpenFailed = 110;

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return kErrorOpenFailed;
    }
}

// True only when all `size` bytes were read: short reads continue where they stopped, and reaching
// the end of the file first is a failure.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

template <typename T>
T Read(const BYTE* at)
{
    // Copied out rather than read through a cast pointer, since a name's length can leave the next
    // field unaligned for T.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The offset and size of the resource section, found through the file's own section headers;
// a size of 0 when the file has no such section.
template <typename Ehdr, typename Shdr>
DWORD FindSection(int fd, uint64_t fileSize, uint64_t* offset, uint64_t* size)
{
    *offset = *size = 0;
    Ehdr header;
    if (fileSize < sizeof header || !ReadAt(fd, 0, &header, sizeof header)) return ERROR_BAD_EXE_FORMAT;
    // No section table at all is not an error: the size stays 0 and Open returns an image without
    // entries.
    if (header.e_shoff == 0) return ERROR_SUCCESS;
    // Entries larger than Shdr are accepted: e_shentsize is the stride, and only the first
    // sizeof(Shdr) bytes of each are used.
    if (header.e_shentsize < sizeof(Shdr) || header.e_shoff >= fileSize) return ERROR_BAD_EXE_FORMAT;

    // Headers come in runs of up to 64 per read: an executable's whole table in one or two reads
    // instead of one each.
    constexpr uint64_t kRun = 64;
    std::vector<unsigned char> run;
    uint64_t runFirst = 0, runCount = 0;
    // Copies out one header, reading a new run only when `index` lies outside the current one.
    // With 100 headers of 64 bytes at the very end of the file, index 0 loads 0 to 63 and index 64
    // loads the remaining 36.
    auto sectionHeader = [&](uint64_t index, Shdr* section) {
        if (index < runFirst || index - runFirst >= runCount) {
            if (index > fileSize) return false;
            const uint64_t at = header.e_shoff + index * header.e_shentsize;
            // The subtraction cannot wrap: the file holds at least an Ehdr, which is no smaller
            // than a Shdr (64 and 64 bytes, or 52 and 40 in the 32-bit layout).
            if (at > fileSize - sizeof(Shdr)) return false;
            const uint64_t count = std::min<uint64_t>(kRun, 1 + (fileSize - at - sizeof(Shdr)) / header.e_shentsize);
            // The last header counts without its stride's tail, so a table that ends with the file
            // can be read whole.
            run.resize((count - 1) * header.e_shentsize + sizeof(Shdr));
            if (!ReadAt(fd, at, run.data(), run.size())) {
                // The failed read may have overwritten part of the buffer, so the old run must not
                // be used again.
                runCount = 0;
                return false;
            }
            runFirst = index;
            runCount = count;
        }
        std::memcpy(section, run.data() + (index - runFirst) * header.e_shentsize, sizeof(Shdr));
        return true;
    };
    uint64_t count = header.e_shnum;
    uint64_t namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        // Extended numbering keeps the real values in the first section header.
        Shdr first;
        if (!sectionHeader(0, &first)) return ERROR_BAD_EXE_FORMAT;
        if (count == 0) count = first.sh_size;
        if (namesIndex == SHN_XINDEX) namesIndex = first.sh_link;
    }
    // Divides instead of multiplying, since a huge `count` from the file could overflow the
    // product.
    if (count > (fileSize - header.e_shoff) / header.e_shentsize || namesIndex >= count)
        return ERROR_BAD_EXE_FORMAT;

    Shdr names;
    if (!sectionHeader(namesIndex, &names) || names.sh_offset > fileSize ||
        names.sh_size > fileSize - names.sh_offset)
        return ERROR_BAD_EXE_FORMAT;
    // The extra NUL ends the last name even when the table itself does not, so strcmp stays inside
    // the buffer.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), names.sh_size)) return ERROR_BAD_EXE_FORMAT;

    for (uint64_t i = 0; i < count; ++i) {
        Shdr section;
        if (!sectionHeader(i, &section)) return ERROR_BAD_EXE_FORMAT;
        // A name offset outside the table only rules out this section; the search goes on.
        if (section.sh_name >= names.sh_size) continue;
        if (std::strcmp(nameTable.data() + section.sh_name, TARN_RESOURCE_SECTION) != 0) continue;
        // A NOBITS section takes up no bytes in the file, so there would be nothing to map.
        if (section.sh_type == SHT_NOBITS || section.sh_offset > fileSize ||
            section.sh_size > fileSize - section.sh_offset)
            return ERROR_BAD_EXE_FORMAT;
        *offset = section.sh_offset;
        *size = section.sh_size;
        return ERROR_SUCCESS;
    }
    return ERROR_SUCCESS;
}

// Reads an ordinal (0xFFFF and the number) or a NUL-terminated UTF-16 name from [*at, end).
bool ParseName(const BYTE** at, const BYTE* end, ResourceName* name)
{
    if (end - *at < 2) return false;
    if (Read<WORD>(*at) == 0xFFFF) {
        if (end - *at < 4) return false;
        name->isOrdinal = true;
        name->ordinal = Read<WORD>(*at + 2);
        *at += 4;
        return true;
    }
    name->isOrdinal = false;
    for (;;) {
        // The name must reach its NUL before `end`; running out of bytes is a failure, not a
        // shorter name.
        if (end - *at < 2) return false;
        char16_t unit = Read<char16_t>(*at);
        *at += 2;
        if (unit == 0) return true;
        name->text.push_back(unit);
    }
}

}  // namespace

// Appends to `entries` as it goes, so a false return can leave the records before the bad one in
// place. Each entry's data points into `bytes`, which must outlive it.
bool ParseResources(const BYTE* bytes, size_t size, std::vector<ResourceEntry>* entries)
{
    // Each record: data size, header size, type, name, padding, then 16 bytes of version,
    // flags, language and characteristics; the data follows, padded to 4 bytes.
    constexpr size_t kTrailer = 16;
    size_t offset = 0;
    while (offset < size) {
        if (size - offset < 8) return false;
        DWORD dataSize = Read<DWORD>(bytes + offset);
        DWORD headerSize = Read<DWORD>(bytes + offset + 4);
        // The smallest header is 32 bytes: 8 for the two sizes, 4 for each of two ordinals, 16 for
        // the trailer.
        if (headerSize < 8 + 8 + kTrailer || headerSize > size - offset) return false;
        // Safe from wrapping only after the check above, which keeps headerSize within what is
        // left.
        if (dataSize > size - offset - headerSize) return false;

        ResourceEntry entry;
        const BYTE* at = bytes + offset + 8;
        const BYTE* namesEnd = bytes + offset + headerSize - kTrailer;
        if (!ParseName(&at, namesEnd, &entry.type) || !ParseName(&at, namesEnd, &entry.name)) return false;
        // The language lies 6 bytes into the trailer, after 4 of version and 2 of flags, so 16 - 6
        // = 10 bytes before the header's end.
        entry.language = Read<WORD>(bytes + offset + headerSize - 10);
        entry.data = bytes + offset + headerSize;
        entry.size = dataSize;
        // The leading empty record only marks the file as 32-bit resources.
        bool marker = entry.type.isOrdinal && entry.type.ordinal == 0 && dataSize == 0;
        if (!marker) entries->push_back(std::move(entry));

        size_t next = offset + headerSize + dataSize;
        // Rounds up to a multiple of 4: 45 becomes 48, 44 stays. Padding may be missing after the
        // last record, as an offset beyond `size` just ends the loop.
        offset = next + ((4 - next % 4) % 4);
    }
    return true;
}

// Sets `*image` only on success; on an error the caller's pointer is left as it was.
DWORD ModuleImage::Open(const char* path, std::unique_ptr<ModuleImage>* image)
{
    FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return ErrorFromErrno(errno);
    struct stat status;
    if (fstat(file.Get(), &status) != 0) return ErrorFromErrno(errno);
    // Opening a directory read-only succeeds, so it is turned away here, with the same error that
    // EISDIR gives.
    if (!S_ISREG(status.st_mode)) return ERROR_ACCESS_DENIED;
    uint64_t fileSize = static_cast<uint64_t>(status.st_size);

    unsigned char ident[EI_NIDENT];
    if (fileSize < sizeof ident || !ReadAt(file.Get(), 0, ident, sizeof ident)) return ERROR_BAD_EXE_FORMAT;
    // Header fields are used without byte swapping, so big-endian files are refused.
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return ERROR_BAD_EXE_FORMAT;

    uint64_t offset = 0, size = 0;
    // Stands when the class byte names neither the 64-bit nor the 32-bit layout.
    DWORD error = ERROR_BAD_EXE_FORMAT;
    if (ident[EI_CLASS] == ELFCLASS64)
        error = FindSection<Elf64_Ehdr, Elf64_Shdr>(file.Get(), fileSize, &offset, &size);
    else if (ident[EI_CLASS] == ELFCLASS32)
        error = FindSection<Elf32_Ehdr, Elf32_Shdr>(file.Get(), fileSize, &offset, &size);
    if (error != ERROR_SUCCESS) return error;

    std::unique_ptr<ModuleImage> opened(new ModuleImage());
    if (size > 0) {
        error = opened->MapSection(file.Get(), offset, size);
        if (error != ERROR_SUCCESS) return error;
        // The mapping starts at a page boundary but ends with the section, so the section is its
        // last `size` bytes.
        auto* bytes = static_cast<const BYTE*>(opened->mapping_) + (opened->mappingLength_ - size);
        if (!ParseResources(bytes, size, &opened->entries_)) return ERROR_BAD_EXE_FORMAT;
    }
    *image = std::move(opened);
    return ERROR_SUCCESS;
}

// mmap takes only page-aligned offsets, so the mapping starts at the page that holds `offset`.
// With 4096-byte pages, offset 5000 and size 100 give start 4096 and length 1004, and Open finds
// the section at 1004 - 100 = 904.
DWORD ModuleImage::MapSection(int fd, uint64_t offset, uint64_t size)
{
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    uint64_t start = offset - offset % page;
    uint64_t length = size + (offset - start);
    // Possible only where size_t is narrower than 64 bits; the cast below would otherwise cut the
    // length.
    if (length > SIZE_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    void* mapping = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (mapping == MAP_FAILED) return ErrorFromErrno(errno);
    mapping_ = mapping;
    mappingLength_ = static_cast<size_t>(length);
    return ERROR_SUCCESS;
}

ModuleImage::~ModuleImage()
{
    // Null when the file had no resource section, or an empty one, or when mapping it failed.
    if (mapping_) munmap(mapping_, mappingLength_);
}

}  // namespace tarn::module
