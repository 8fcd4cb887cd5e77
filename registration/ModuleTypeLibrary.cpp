#include "registration/ModuleTypeLibrary.h"

#include <cstring>

#include "platform/owners.h"
#include "registration/ModulePath.h"

namespace {

// Where the file name's extension starts: the last "." after the last separator, else the end.
// Windows paths never hold "/" but ours do, and a dot in a folder name is no extension either way.
size_t ExtensionOffset(LPCSTR path)
{
    LPCSTR extension = nullptr;
    LPCSTR at = path;
    for (; *at; at = CharNextA(at)) {
        if (*at == '.') extension = at;
        if (*at == '\\' || *at == '/') extension = nullptr;
    }
    return static_cast<size_t>((extension ? extension : at) - path);
}

HRESULT LoadFromPath(LPCSTR path, OLECHAR (&widePath)[MAX_PATH], ITypeLib** library)
{
    if (!WidenPath(path, widePath)) return E_OUTOFMEMORY;
    return LoadTypeLib(widePath, library);
}

// Owns the attributes that a library lends out.
class CLibAttr {
public:
    explicit CLibAttr(ITypeLib* library) : m_library(library) {}
    ~CLibAttr()
    {
        if (m_attributes) m_library->ReleaseTLibAttr(m_attributes);
    }
    CLibAttr(const CLibAttr&) = delete;
    CLibAttr& operator=(const CLibAttr&) = delete;
    HRESULT Load() { return m_library->GetLibAttr(&m_attributes); }
    const TLIBATTR* operator->() const { return m_attributes; }

private:
    ITypeLib* m_library;
    TLIBATTR* m_attributes = nullptr;
};

}  // namespace

HRESULT LoadModuleTypeLibrary(HINSTANCE module, BSTR* path, ITypeLib** library)
{
    *path = nullptr;
    *library = nullptr;
    char modulePath[MAX_PATH];
    HRESULT hr = ReadModulePath(module, modulePath);
    if (FAILED(hr)) return hr;
    size_t extension = ExtensionOffset(modulePath);

    tarn::ComRef<ITypeLib> loaded;
    OLECHAR widePath[MAX_PATH];
    hr = LoadFromPath(modulePath, widePath, loaded.Receive());
    if (FAILED(hr)) {
        // No library inside the executable: try the one built beside it.
        if (extension + 5 > MAX_PATH) return E_FAIL;
        std::memcpy(modulePath + extension, ".tlb", 5);
        hr = LoadFromPath(modulePath, widePath, loaded.Receive());
        if (FAILED(hr)) return hr;
    }
    *path = SysAllocString(widePath);
    if (!*path) return E_OUTOFMEMORY;
    *library = loaded.Detach();
    return S_OK;
}

bool HelpDirectory(BSTR helpFile, OLECHAR (&directory)[MAX_PATH])
{
    UINT length = SysStringLen(helpFile);
    if (length >= MAX_PATH) return false;
    for (UINT i = 0; i < length; ++i) directory[i] = helpFile[i];
    directory[length] = 0;
    LPOLESTR cut = directory;
    for (LPOLESTR at = directory; *at; at = CharNextW(at))
        if (*at == OLECHAR('\\') || *at == OLECHAR('/') || *at == OLECHAR(':')) cut = CharNextW(at);
    *cut = 0;
    return true;
}

HRESULT RegisterModuleTypeLibrary(HINSTANCE module)
{
    tarn::Bstr path;
    tarn::ComRef<ITypeLib> library;
    HRESULT hr = LoadModuleTypeLibrary(module, path.Receive(), library.Receive());
    if (FAILED(hr)) return hr;

    // A help file too long to copy is registered without a help directory, as one without.
    tarn::Bstr helpFile;
    OLECHAR directory[MAX_PATH];
    bool hasDirectory = SUCCEEDED(library->GetDocumentation(MEMBERID_NIL, nullptr, nullptr, nullptr,
                                                            helpFile.Receive())) &&
                        helpFile && HelpDirectory(helpFile.Get(), directory);
    return RegisterTypeLib(library.Get(), path.Get(), hasDirectory ? directory : nullptr);
}

HRESULT UnregisterModuleTypeLibrary(HINSTANCE module)
{
    tarn::Bstr path;
    tarn::ComRef<ITypeLib> library;
    HRESULT hr = LoadModuleTypeLibrary(module, path.Receive(), library.Receive());
    if (FAILED(hr)) return hr;
    CLibAttr attributes(library.Get());
    hr = attributes.Load();
    if (FAILED(hr)) return hr;
    return UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                             attributes->lcid, attributes->syskind);
}
