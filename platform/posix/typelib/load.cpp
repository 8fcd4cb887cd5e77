// Finding a library's bytes: a .tlb file, an executable's TYPELIB resource, or the path that
// the registry keeps for a library identifier and version.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/faults.h"
#include "base/file_descriptor.h"
#include "base/guid_text.h"
#include "module/module.h"
#include "platform/owners.h"
#include "typelib/objects.h"
#include "typelib/regkey.h"
#include "typelib/text.h"

namespace tarn::typelib {
namespace {

bool Fails(tarn::faults::Point service, HRESULT& failure)
{
    uint32_t code;
    if (!tarn::faults::Take(service, &code)) return false;
    failure = (HRESULT)code;
    return true;
}

enum class FileRead { ok, missing, failed };

// Appends to `bytes` until it holds `total` bytes or the file ends.
bool ReadUpTo(int file, std::vector<uint8_t>& bytes, size_t total)
{
    size_t got = bytes.size();
    bytes.resize(total);
    while (got < total) {
        ssize_t n = read(file, bytes.data() + got, total - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += (size_t)n;
    }
    bytes.resize(got);
    return true;
}

// Reads a regular file whole when it is a compiled library and only its signature otherwise,
// so that an executable is not read twice; devices and pipes are refused unread.
FileRead ReadLibraryFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a pipe must not wait for a writer
    if (!file) return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;
    struct stat status;
    bool ok = fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode);
    size_t size = ok ? (size_t)status.st_size : 0;
    ok = ok && ReadUpTo(file.Get(), bytes, size < 4 ? size : 4);
    if (ok && bytes.size() == 4 && std::memcmp(bytes.data(), "MSFT", 4) == 0) ok = ReadUpTo(file.Get(), bytes, size);
    return ok ? FileRead::ok : FileRead::failed;
}

// The library in resource `index` of type "TYPELIB" of an executable, through its data-file view.
HRESULT LoadFromResource(const std::string& path, unsigned index, ITypeLib** library)
{
    if (index == 0 || index > 0xFFFF) return TYPE_E_CANTLOADLIBRARY;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(index), "TYPELIB");
    HGLOBAL data = resource ? LoadResource(module, resource) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (bytes) hr = LoadTypeLibFromMemory(static_cast<const uint8_t*>(bytes), SizeofResource(module, resource), library);
    FreeLibrary(module);
    return hr;
}

// "file\N" names resource N of an executable, as on Windows.
bool SplitResourceIndex(const std::string& path, std::string& file, unsigned& index)
{
    size_t slash = path.rfind('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() || path.size() - slash > 6) return false;
    index = 0;
    for (size_t i = slash + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
        index = index * 10 + (unsigned)(path[i] - '0');
    }
    file = path.substr(0, slash);
    return true;
}

HRESULT LoadFromPath(const std::string& path, ITypeLib** library)
{
    std::vector<uint8_t> bytes;
    switch (ReadLibraryFile(path, bytes)) {
    case FileRead::missing: {
        std::string file;
        unsigned index;
        if (!SplitResourceIndex(path, file, index)) return TYPE_E_CANTLOADLIBRARY;
        return LoadFromResource(file, index, library);
    }
    case FileRead::failed:
        return TYPE_E_CANTLOADLIBRARY;
    case FileRead::ok:
        break;
    }
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MSFT", 4) == 0)
        return LoadTypeLibFromMemory(bytes.data(), bytes.size(), library);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "SLTG", 4) == 0) return TYPE_E_UNSUPFORMAT;
    return LoadFromResource(path, 1, library);
}

// The registered version that serves a request: the same major version, and the requested
// minor version, or else the highest minor version above it.
bool ChooseVersion(const std::string& libraryKey, WORD major, WORD minor, std::string& chosen)
{
    Key key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, libraryKey.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
    long best = -1;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameChars = sizeof name;
        LSTATUS status = RegEnumKeyExA(key.Get(), i, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        unsigned foundMajor = 0, foundMinor = 0;
        char rest = 0;
        if (std::sscanf(name, "%x.%x%c", &foundMajor, &foundMinor, &rest) != 2) continue;
        if (foundMajor != major || foundMinor < minor) continue;
        if (foundMinor == minor) {
            chosen = name;
            return true;
        }
        if ((long)foundMinor > best) {
            best = (long)foundMinor;
            chosen = name;
        }
    }
    return best >= 0;
}

}  // namespace

}  // namespace tarn::typelib

using namespace tarn::typelib;
using tarn::Bstr;
using tarn::GuidText;
using tarn::ComRef;
using tarn::Key;

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library)
{
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    if (!file) return E_INVALIDARG;
    HRESULT hr;
    if (Fails(tarn::faults::Point::LoadTypeLib, hr)) return hr;
    ComRef<ITypeLib> loaded;
    hr = LoadFromPath(ToNarrow(file), loaded.Receive());
    if (FAILED(hr)) return hr;
    *library = loaded.Detach();
    return S_OK;
}

HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid, BSTR* path)
{
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    std::string libraryKey = "TypeLib\\" + GuidText(libid), version;
    if (!ChooseVersion(libraryKey, major, minor, version)) return TYPE_E_LIBNOTREGISTERED;
    // The exact locale, then its language without the sublanguage, then the neutral one.
    LCID candidates[] = {lcid, lcid & 0x3FF, 0};
    for (LCID candidate : candidates) {
        std::string file;
        if (ReadClassesValue(libraryKey + "\\" + version + "\\" + LcidText(candidate) + "\\win32", nullptr, file) !=
            ERROR_SUCCESS)
            continue;
        std::u16string wide = ToWide(file);
        *path = SysAllocStringLen(wide.data(), (UINT)wide.size());
        return *path ? S_OK : E_OUTOFMEMORY;
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library)
{
    if (!library) return E_INVALIDARG;
    *library = nullptr;
    HRESULT hr;
    if (Fails(tarn::faults::Point::LoadRegTypeLib, hr)) return hr;
    Bstr path;
    hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, path.Receive());
    if (FAILED(hr)) return hr;
    return LoadTypeLib(path.Get(), library);
}
