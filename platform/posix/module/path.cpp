/*
 * Finds the path of the running executable and copies it into a caller's buffer under Win32 length
 * and last-error rules. GetModuleFileNameA checks that the handle stands for the executable, then
 * takes the path from an override if one is set, else from /proc/self/exe. The override is shared
 * between threads, so a mutex guards it.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "base/faults.h"
#include "module/module.h"

namespace {

std::mutex& PathLock()
{
    static std::mutex lock;
    return lock;
}

std::string& PathOverride()
{
    static std::string path;
    return path;
}

bool ExecutablePath(std::string* path)
{
    {
        std::lock_guard<std::mutex> guard(PathLock());
        if (!PathOverride().empty()) {
            *path = PathOverride();
            return true;
        }
    }
    std::string buffer(256, '\0');
    for (;;) {
        // readlink adds no terminator and cuts silently, so only a length below the buffer size
        // proves the path whole. A 256-byte path fills the first buffer and is read again with
        // 512.
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            *path = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The executable's image is any address inside it, as its load address is on Windows.
bool IsExecutableImage(HMODULE module)
{
    if (!module) return true;
    Dl_info wanted{}, own{};
    if (!dladdr(reinterpret_cast<void*>(module), &wanted)) return false;
    if (!dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &own)) return false;
    return wanted.dli_fbase == own.dli_fbase;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    uint32_t code;
    if (tarn::faults::Take(tarn::faults::Point::GetModuleFileNameA, &code)) {
        SetLastError(code);
        return 0;
    }
    if (!IsExecutableImage(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path;
    if (!ExecutablePath(&path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!fileName && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Returning here keeps size - 1 below from wrapping.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality is already too small, because the terminator needs a byte: with size 8, an 8-byte
    // path is cut to 7 bytes and 8 is returned.
    if (path.size() >= size) {
        // Cut to the buffer, terminator included, and tell the caller by filling it.
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

namespace tarn::module {

void SetExecutablePath(const char* path)
{
    // An empty path also restores the real one, since ExecutablePath skips an empty override.
    std::lock_guard<std::mutex> guard(PathLock());
    PathOverride() = path ? path : "";
}

}  // namespace tarn::module
