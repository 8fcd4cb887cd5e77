/*
 * Gives access to the resources of executable files through Win32-style handles. LoadLibraryExA
 * opens a ModuleImage and registers its address as the module handle; FindResourceA then returns
 * the address of an entry inside that image, which LoadResource and SizeofResource turn into bytes
 * and a size. The set of live images is shared by all threads and guarded by one mutex, held while
 * an image's entries are read so that FreeLibrary cannot destroy them meanwhile.
 */
#include <algorithm>
#include <mutex>
#include <set>

#include "base/faults.h"
#include "module/module.h"
#include "module/image.h"

using tarn::module::ModuleImage;
using tarn::module::ResourceEntry;
using tarn::module::ResourceName;

namespace {

// Handles given out and not yet freed, so that a stale or foreign handle is refused, not followed.
std::mutex& ImagesLock()
{
    static std::mutex lock;
    return lock;
}

std::set<ModuleImage*>& Images()
{
    static std::set<ModuleImage*> images;
    return images;
}

// The caller must hold ImagesLock. The handle is only compared with registered addresses, so a bad
// one is never dereferenced.
ModuleImage* ImageOf(HMODULE module)
{
    auto* image = reinterpret_cast<ModuleImage*>(module);
    return Images().count(image) ? image : nullptr;
}

bool Fails(tarn::faults::Point service)
{
    uint32_t code;
    if (!tarn::faults::Take(service, &code)) return false;
    SetLastError(code);
    return true;
}

char16_t AsciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

// As on Windows, "#123" names the ordinal 123 and text compares without regard to case.
// Names are matched as ASCII: no resource of this system has another name.
bool Matches(const ResourceName& stored, LPCSTR wanted)
{
    // This test comes first because such a value is a number, not a pointer, and reading wanted[0]
    // would fault.
    if (IS_INTRESOURCE(wanted)) return stored.isOrdinal && stored.ordinal == (WORD)(ULONG_PTR)wanted;
    if (wanted[0] == '#') {
        unsigned long ordinal = 0;
        const char* digit = wanted + 1;
        if (*digit == '\0') return false;
        for (; *digit; ++digit) {
            if (*digit < '0' || *digit > '9') return false;
            ordinal = ordinal * 10 + static_cast<unsigned long>(*digit - '0');
            // Checking after each digit keeps the sum from overflowing: "#65535" can match, while
            // "#65536" is refused.
            if (ordinal > 0xFFFF) return false;
        }
        return stored.isOrdinal && stored.ordinal == ordinal;
    }
    if (stored.isOrdinal) return false;
    size_t i = 0;
    for (; wanted[i]; ++i) {
        if (i >= stored.text.size()) return false;
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
        // different UTF-16 unit.
        char16_t unit = static_cast<unsigned char>(wanted[i]);
        if (AsciiLower(unit) != AsciiLower(stored.text[i])) return false;
    }
    // The stored text must end here too, or "logo" would match a stored "LOGO2".
    return i == stored.text.size();
}

const ResourceEntry* EntryOf(ModuleImage* image, HRSRC resource)
{
    const auto& entries = image->Entries();
    auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
    // An HRSRC is the address of an element in this image's vector, so one that came from another
    // image falls outside the range and is refused.
    if (entries.empty() || entry < entries.data() || entry >= entries.data() + entries.size()) return nullptr;
    return entry;
}

}  // namespace

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags)
{
    if (Fails(tarn::faults::Point::LoadLibraryExA)) return nullptr;
    if (!fileName || file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Code is never loaded here: only resource access is offered.
    const DWORD dataFlags =
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
    // At least one data flag is needed: DONT_RESOLVE_DLL_REFERENCES alone is refused.
    if ((flags & dataFlags) == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::unique_ptr<ModuleImage> image;
    DWORD error = ModuleImage::Open(fileName, &image);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(ImagesLock());
    // Registered before release(), so that the unique_ptr still frees the image if the insertion
    // throws.
    Images().insert(image.get());
    return reinterpret_cast<HMODULE>(image.release());
}

BOOL FreeLibrary(HMODULE module)
{
    // Declared outside the locked block so that the image is destroyed after the mutex is
    // released. By then it has left the set, and a second FreeLibrary on the handle fails.
    std::unique_ptr<ModuleImage> image;
    {
        std::lock_guard<std::mutex> guard(ImagesLock());
        image.reset(ImageOf(module));
        if (!image) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Images().erase(image.get());
    }
    return TRUE;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    if (Fails(tarn::faults::Point::FindResourceA)) return nullptr;
    // A null would otherwise pass IS_INTRESOURCE and be taken for ordinal 0.
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(ImagesLock());
    ModuleImage* image = ImageOf(module);
    if (!image) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto& entries = image->Entries();
    if (entries.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeFound = false;
    for (const ResourceEntry& entry : entries) {
        if (!Matches(entry.type, type)) continue;
        typeFound = true;
        // The first match in entry order wins, whatever its language.
        if (Matches(entry.name, name)) return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(&entry));
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
    if (Fails(tarn::faults::Point::LoadResource)) return nullptr;
    std::lock_guard<std::mutex> guard(ImagesLock());
    ModuleImage* image = ImageOf(module);
    const ResourceEntry* entry = image ? EntryOf(image, resource) : nullptr;
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // This is the image's own data, not a copy, so it must not be used after FreeLibrary. The cast
    // only fits the HGLOBAL type.
    return const_cast<BYTE*>(entry->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource)
{
    std::lock_guard<std::mutex> guard(ImagesLock());
    ModuleImage* image = ImageOf(module);
    const ResourceEntry* entry = image ? EntryOf(image, resource) : nullptr;
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return entry->size;
}
