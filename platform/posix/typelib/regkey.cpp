/*
 * Small steps on keys under HKEY_CLASSES_ROOT, plus the text forms of a platform and a locale.
 * Each registry function opens its own key into a local owner, so every return path closes it, and
 * passes the first failing status straight back. No state is kept between calls.
 */
#include "typelib/regkey.h"

#include <cstdio>
#include <vector>

#include "platform/owners.h"

namespace tarn::typelib {

LSTATUS WriteClassesValue(const std::string& path, const char* name, const std::string& data)
{
    Key key;
    LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, key.Receive(), nullptr);
    if (status != ERROR_SUCCESS) return status;
    // REG_SZ data is stored with its terminator, so the size is one more than the text: "win32"
    // goes in as 6 bytes.
    return RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          (DWORD)data.size() + 1);
}

LSTATUS ReadClassesValue(const std::string& path, const char* name, std::string& data)
{
    Key key;
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Receive());
    if (status != ERROR_SUCCESS) return status;
    DWORD type = 0, size = 0;
    status = RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // The spare zero byte ends text that was stored without a terminator: 5 stored bytes get a
    // 6-byte buffer, and the second query is still told 5.
    std::vector<char> buffer(size + 1, '\0');
    status = RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status != ERROR_SUCCESS) return status;
    data.assign(buffer.data());  // the stored text may or may not carry its terminator
    return ERROR_SUCCESS;
}

LSTATUS DeleteClassesKeyIfEmpty(const std::string& path)
{
    Key key;
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Receive());
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    char name[256];
    DWORD nameChars = sizeof name;
    status = RegEnumKeyExA(key.Get(), 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    // ERROR_MORE_DATA means a subkey name did not fit in the buffer, which proves just as well
    // that a subkey exists.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) return ERROR_SUCCESS;  // still in use
    if (status != ERROR_NO_MORE_ITEMS) return status;
    // Closed before the delete, so that this function does not itself hold open the key it
    // removes.
    key.Reset();
    status = RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::string PlatformName(SYSKIND syskind)
{
    switch (syskind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
    }
    return {};
}

std::string LcidText(LCID lcid)
{
    char text[16];
    // 0x409 becomes "409" and 0 becomes "0"; a 32-bit value needs at most 8 digits and a
    // terminator.
    std::snprintf(text, sizeof text, "%x", (unsigned)lcid);
    return text;
}

}  // namespace tarn::typelib
