#include "registration/ModuleReplacements.h"

#include "registration/EscapeSingleQuotes.h"

namespace {

// A 259-unit path gives at most 518 units once every quote is doubled.
constexpr size_t kEscapedCapacity = 2 * (MAX_PATH - 1) + 2;
constexpr size_t kQuotedCapacity = kEscapedCapacity + 4;

}  // namespace

HRESULT PutAppIdReplacement(IRegistrarBase* registrar) { return registrar->PutReplacement(TARN_W("APPID"), TARN_W("")); }

HRESULT PutModulePathReplacements(CRegObject* registrar, LPCOLESTR widePath)
{
    // The path stands inside quoted script tokens, so its quotes are doubled; "Module" also
    // carries the double quotes that a command line needs around a path with blanks.
    OLECHAR escaped[kEscapedCapacity];
    EscapeSingleQuotes(escaped, kEscapedCapacity, widePath);
    OLECHAR quoted[kQuotedCapacity];
    size_t length = 0;
    quoted[length++] = OLECHAR('"');
    for (const OLECHAR* unit = escaped; *unit; ++unit) quoted[length++] = *unit;
    quoted[length++] = OLECHAR('"');
    quoted[length] = 0;

    HRESULT hr = registrar->PutPathReplacement(TARN_W("Module"), quoted);
    if (FAILED(hr)) return hr;
    return registrar->PutPathReplacement(TARN_W("Module_Raw"), escaped);
}
