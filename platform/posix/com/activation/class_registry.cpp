/*
 * Reads default string values below HKEY_CLASSES_ROOT and, on top of that, finds the command line
 * of a class's local server, turning Win32 codes into HRESULTs.
 */
#include "com/activation/class_registry.h"

#include <cstring>
#include <vector>

#include "base/guid_text.h"
#include "registry/registry.h"

namespace tarn::com::activation {
namespace {

// Closes the key on each early return; a failed open leaves it null.
struct KeyOwner {
    HKEY key = nullptr;
    ~KeyOwner()
    {
        if (key) RegCloseKey(key);
    }
};

}  // namespace

LONG ReadClassesText(const std::string& subKey, std::string* text)
{
    text->clear();
    KeyOwner owner;
    LONG error = RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &owner.key);
    if (error != ERROR_SUCCESS) return error;
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns type and size.
    error = RegQueryValueExA(owner.key, nullptr, nullptr, &type, nullptr, &size);
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // The extra byte keeps the buffer non-empty even for a value of size 0.
    std::vector<BYTE> data(size + 1, 0);
    error = RegQueryValueExA(owner.key, nullptr, nullptr, &type, data.data(), &size);
    if (error != ERROR_SUCCESS) return error;
    // The stored text may or may not carry its terminator.
    text->assign((const char*)data.data(), strnlen((const char*)data.data(), size));
    return ERROR_SUCCESS;
}

HRESULT LocalServerCommand(REFCLSID clsid, std::string* command)
{
    LONG error = ReadClassesText("CLSID\\" + GuidText(clsid) + "\\LocalServer32", command);
    // A missing key and a value that is no string both count as not registered; other errors keep
    // their code.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_DATA) return REGDB_E_CLASSNOTREG;
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace tarn::com::activation
