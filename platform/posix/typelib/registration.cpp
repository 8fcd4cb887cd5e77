// RegisterTypeLib, UnRegisterTypeLib and LoadTypeLibEx: the library's keys under TypeLib\{libid}
// and, for its Automation interfaces, Interface\{iid}, as Windows lays them out. Any registry
// failure is reported as TYPE_E_REGISTRYACCESS, the code Windows documents for these functions.
#include <cstdio>
#include <initializer_list>
#include <strings.h>
#include <vector>

#include "base/faults.h"
#include "base/guid_text.h"
#include "platform/owners.h"
#include "registry/runs.h"
#include "typelib/regkey.h"
#include "typelib/text.h"
#include "typelib/typelib.h"

namespace tarn::typelib {
namespace {

// The marshalers of the OLE Automation library: one for interfaces described by a type library
// (dual and oleautomation), one for pure dispinterfaces.
constexpr const char* kAutomationMarshaler = "{00020424-0000-0000-C000-000000000046}";
constexpr const char* kDispatchMarshaler = "{00020420-0000-0000-C000-000000000046}";

bool Fails(tarn::faults::Point service, HRESULT& failure)
{
    uint32_t code;
    if (!tarn::faults::Take(service, &code)) return false;
    failure = (HRESULT)code;
    return true;
}

std::string Version(WORD major, WORD minor)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", major, minor);
    return text;
}

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

struct AutomationInterface {
    GUID iid;
    std::string name;
    bool dispinterface;
};

// The interfaces that need registration: dispinterfaces (dual ones included) and interfaces
// marked oleautomation.
HRESULT ListAutomationInterfaces(ITypeLib* library, std::vector<AutomationInterface>& found)
{
    UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind;
        HRESULT hr = library->GetTypeInfoType(i, &kind);
        if (FAILED(hr)) return hr;
        if (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE) continue;
        ComRef<ITypeInfo> info;
        hr = library->GetTypeInfo(i, info.Receive());
        if (FAILED(hr)) return hr;
        TYPEATTR* attr = nullptr;
        hr = info->GetTypeAttr(&attr);
        if (FAILED(hr)) return hr;
        WORD flags = attr->wTypeFlags;
        GUID iid = attr->guid;
        info->ReleaseTypeAttr(attr);
        if (kind == TKIND_INTERFACE && !(flags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL))) continue;
        Bstr name;
        hr = library->GetDocumentation((INT)i, name.Receive(), nullptr, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        found.push_back({iid, ToNarrow(name.Get()), kind == TKIND_DISPATCH && !(flags & TYPEFLAG_FDUAL)});
    }
    return S_OK;
}

// Removes Interface\{iid} when it still belongs to this library and version.
LSTATUS RemoveInterface(const GUID& iid, const std::string& libid, const std::string& version)
{
    std::string key = "Interface\\" + GuidText(iid), owner, ownerVersion;
    if (ReadClassesValue(key + "\\TypeLib", nullptr, owner) != ERROR_SUCCESS) return ERROR_SUCCESS;
    if (strcasecmp(owner.c_str(), libid.c_str()) != 0) return ERROR_SUCCESS;
    if (ReadClassesValue(key + "\\TypeLib", "Version", ownerVersion) == ERROR_SUCCESS &&
        strcasecmp(ownerVersion.c_str(), version.c_str()) != 0)
        return ERROR_SUCCESS;
    for (const char* sub : {"\\ProxyStubClsid", "\\ProxyStubClsid32", "\\TypeLib"}) {
        LSTATUS status = DeleteClassesKeyIfEmpty(key + sub);
        if (status != ERROR_SUCCESS) return status;
    }
    return DeleteClassesKeyIfEmpty(key);
}

// True when `path` has a subkey other than those named in `known`.
bool HasOtherSubkeys(const std::string& path, std::initializer_list<std::string> known)
{
    Key key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameChars = sizeof name;
        LSTATUS status = RegEnumKeyExA(key.Get(), i, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) return true;
        if (status != ERROR_SUCCESS) return false;
        bool isKnown = false;
        for (const std::string& k : known) isKnown = isKnown || strcasecmp(name, k.c_str()) == 0;
        if (!isKnown) return true;
    }
}

// A library's registration is one run of the registry: other processes see all of its keys or
// none, and never write between them. The result of the work, or of ending the run.
HRESULT EndRun(tarn::registry::ScopedRun& run, HRESULT hr)
{
    LONG ended = run.End();
    return SUCCEEDED(hr) && ended ? HRESULT_FROM_WIN32(ended) : hr;
}

}  // namespace
}  // namespace tarn::typelib

using namespace tarn::typelib;
using tarn::Bstr;
using tarn::GuidText;
using tarn::ComRef;
using tarn::Key;

// Loading with registration lives here, so that the loader needs nothing of registration.
HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library)
{
    if (!library) return E_INVALIDARG;
    ComRef<ITypeLib> loaded;
    HRESULT hr = LoadTypeLib(file, loaded.Receive());
    if (SUCCEEDED(hr) && kind == REGKIND_REGISTER) hr = RegisterTypeLib(loaded.Get(), file, nullptr);
    *library = SUCCEEDED(hr) ? loaded.Detach() : nullptr;
    return hr;
}

static HRESULT RegisterLibrary(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir)
{
    if (!library || !fullPath) return E_INVALIDARG;
    HRESULT hr;
    if (Fails(tarn::faults::Point::RegisterTypeLib, hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = library->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    TLIBATTR lib = *attr;
    library->ReleaseTLibAttr(attr);
    std::string platform = PlatformName(lib.syskind);
    if (platform.empty()) return TYPE_E_INVDATAREAD;
    Bstr docString;
    hr = library->GetDocumentation(-1, nullptr, docString.Receive(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    std::vector<AutomationInterface> interfaces;
    hr = ListAutomationInterfaces(library, interfaces);
    if (FAILED(hr)) return hr;

    std::string libid = GuidText(lib.guid), version = Version(lib.wMajorVerNum, lib.wMinorVerNum);
    std::string versionKey = "TypeLib\\" + libid + "\\" + version;
    struct Entry {
        std::string key;
        const char* name;
        std::string data;
    };
    std::vector<Entry> entries;
    if (docString.Get()) entries.push_back({versionKey, nullptr, ToNarrow(docString.Get())});
    entries.push_back({versionKey + "\\FLAGS", nullptr, Hex(lib.wLibFlags)});
    entries.push_back({versionKey + "\\" + LcidText(lib.lcid) + "\\" + platform, nullptr, ToNarrow(fullPath)});
    entries.push_back({versionKey + "\\HELPDIR", nullptr, helpDir ? ToNarrow(helpDir) : std::string()});
    for (const AutomationInterface& i : interfaces) {
        std::string key = "Interface\\" + GuidText(i.iid);
        const char* marshaler = i.dispinterface ? kDispatchMarshaler : kAutomationMarshaler;
        entries.push_back({key, nullptr, i.name});
        entries.push_back({key + "\\ProxyStubClsid", nullptr, marshaler});
        entries.push_back({key + "\\ProxyStubClsid32", nullptr, marshaler});
        entries.push_back({key + "\\TypeLib", nullptr, libid});
        entries.push_back({key + "\\TypeLib", "Version", version});
    }
    for (const Entry& e : entries)
        if (WriteClassesValue(e.key, e.name, e.data) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    return S_OK;
}

static HRESULT UnregisterLibrary(REFGUID libidGuid, WORD major, WORD minor, LCID lcid, SYSKIND syskind)
{
    HRESULT hr;
    if (Fails(tarn::faults::Point::UnRegisterTypeLib, hr)) return hr;
    std::string platform = PlatformName(syskind);
    if (platform.empty()) return E_INVALIDARG;
    std::string libid = GuidText(libidGuid), version = Version(major, minor);
    std::string libraryKey = "TypeLib\\" + libid, versionKey = libraryKey + "\\" + version;
    std::string localeKey = versionKey + "\\" + LcidText(lcid), platformKey = localeKey + "\\" + platform;
    std::string path;
    if (ReadClassesValue(platformKey, nullptr, path) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;

    // While another locale or platform of this version stays registered, it keeps the
    // interfaces and the version's own keys.
    bool last = !HasOtherSubkeys(versionKey, {"FLAGS", "HELPDIR", LcidText(lcid)}) &&
                !HasOtherSubkeys(localeKey, {platform});

    // The interfaces are read from the library itself; when its file is gone, its Interface
    // keys cannot be known and stay, but the library's own keys still go. They go first, so
    // that a refusal leaves the library registered and the call can be repeated.
    ComRef<ITypeLib> library;
    std::u16string widePath = ToWide(path);
    if (last && SUCCEEDED(LoadTypeLib(widePath.c_str(), library.Receive()))) {
        std::vector<AutomationInterface> interfaces;
        if (SUCCEEDED(ListAutomationInterfaces(library.Get(), interfaces)))
            for (const AutomationInterface& i : interfaces)
                if (RemoveInterface(i.iid, libid, version) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    }
    if (DeleteClassesKeyIfEmpty(platformKey) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    if (DeleteClassesKeyIfEmpty(localeKey) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    if (!last) return S_OK;
    for (const char* sub : {"\\FLAGS", "\\HELPDIR", ""})
        if (DeleteClassesKeyIfEmpty(versionKey + sub) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    if (DeleteClassesKeyIfEmpty(libraryKey) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir)
{
    tarn::registry::ScopedRun run;
    if (LONG code = run.Begun()) return HRESULT_FROM_WIN32(code);
    return EndRun(run, RegisterLibrary(library, fullPath, helpDir));
}

HRESULT UnRegisterTypeLib(REFGUID libidGuid, WORD major, WORD minor, LCID lcid, SYSKIND syskind)
{
    tarn::registry::ScopedRun run;
    if (LONG code = run.Begun()) return HRESULT_FROM_WIN32(code);
    return EndRun(run, UnregisterLibrary(libidGuid, major, minor, lcid, syskind));
}
