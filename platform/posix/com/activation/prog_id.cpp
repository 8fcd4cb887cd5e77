// CLSIDFromProgID and ProgIDFromCLSID: a class's names, as its registration wrote them.
#include <cstring>
#include <string>

#include "base/guid_text.h"
#include "com/activation/class_registry.h"
#include "com/com.h"
#include "text/text.h"

using namespace tarn::com::activation;
using tarn::GuidText;
using tarn::ParseGuidText;

namespace {

// With length -1 the size includes the terminator: three ASCII characters give 4, and pop_back
// leaves 3. False when the conversion fails.
bool Narrow(LPCOLESTR wide, std::string* text)
{
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    text->assign((size_t)size, '\0');
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, text->data(), size, nullptr, nullptr) != size) return false;
    text->pop_back();
    return true;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = GUID_NULL;
    std::string name, text;
    // A name with a backslash would reach into another key.
    if (!Narrow(progId, &name) || name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    // Only tells whether the name itself is registered, so that an unknown name gives
    // CO_E_CLASSSTRING and a known one without a CLSID gives REGDB_E_CLASSNOTREG. The text is
    // overwritten by the next read.
    LONG error = ReadClassesText(name, &text);
    if (error != ERROR_SUCCESS) return CO_E_CLASSSTRING;
    error = ReadClassesText(name + "\\CLSID", &text);
    if (error != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
    // Parsed into a local, so the caller's clsid stays GUID_NULL when the text is malformed.
    GUID found;
    if (!ParseGuidText(text, &found)) return CO_E_CLASSSTRING;
    *clsid = found;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    std::string text;
    LONG error = ReadClassesText("CLSID\\" + GuidText(clsid) + "\\ProgID", &text);
    // An empty ProgID counts as none, like a missing key or a value of another type.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_DATA || (error == ERROR_SUCCESS && text.empty()))
        return REGDB_E_CLASSNOTREG;
    if (error != ERROR_SUCCESS) return REGDB_E_READREGDB;
    // The count includes the terminator, so the block below needs no extra unit.
    int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return REGDB_E_READREGDB;
    // The caller owns this block and releases it with CoTaskMemFree.
    auto* wide = (LPOLESTR)CoTaskMemAlloc((size_t)units * sizeof(OLECHAR));
    if (!wide) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, units);
    *progId = wide;
    return S_OK;
}
