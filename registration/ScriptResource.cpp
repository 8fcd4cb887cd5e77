#include <cstring>
#include <new>

#include "registrar/AnsiText.h"
#include "registrar/RegObject.h"
#include "registrar/RegScriptRunner.h"
#include "registration/LastErrorResult.h"

namespace {

// The module file opened for resource access only, closed with its owner.
class CModuleFile {
public:
    explicit CModuleFile(LPCSTR path)
    {
        m_module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (!m_module) m_module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    ~CModuleFile()
    {
        if (m_module) FreeLibrary(m_module);
    }
    CModuleFile(const CModuleFile&) = delete;
    CModuleFile& operator=(const CModuleFile&) = delete;
    HMODULE Get() const { return m_module; }

private:
    HMODULE m_module = nullptr;
};

// The script's bytes with a NUL after them: on the stack for the usual short script.
class CScriptText {
public:
    CScriptText() = default;
    ~CScriptText() { delete[] m_heap; }
    CScriptText(const CScriptText&) = delete;
    CScriptText& operator=(const CScriptText&) = delete;

    bool Allocate(size_t size)
    {
        if (size <= sizeof m_local) {
            m_text = m_local;
            return true;
        }
        m_heap = new (std::nothrow) char[size];
        m_text = m_heap;
        return m_text != nullptr;
    }
    char* Text() const { return m_text; }

private:
    char m_local[1024];
    char* m_heap = nullptr;
    char* m_text = nullptr;
};

}  // namespace

HRESULT CRegObject::RegisterScriptResource(LPCOLESTR modulePath, UINT resourceId, LPCOLESTR type)
{
    CAnsiText ansiType(type);
    if (!ansiType.Text()) return E_OUTOFMEMORY;
    return RunScriptResource(modulePath, MAKEINTRESOURCEA(resourceId), ansiType.Text(), TRUE);
}

HRESULT CRegObject::UnregisterScriptResource(LPCOLESTR modulePath, UINT resourceId, LPCOLESTR type)
{
    CAnsiText ansiType(type);
    if (!ansiType.Text()) return E_OUTOFMEMORY;
    return RunScriptResource(modulePath, MAKEINTRESOURCEA(resourceId), ansiType.Text(), FALSE);
}

HRESULT CRegObject::RunScriptResource(LPCOLESTR modulePath, LPCSTR resourceName, LPCSTR type, BOOL doRegister)
{
    // The path came from the system in its code page, and goes back to it in the same one.
    CAnsiText path(modulePath, CP_ACP);
    if (!path.Text()) return E_OUTOFMEMORY;
    CModuleFile file(path.Text());
    if (!file.Get()) return LastErrorResult();

    HRSRC resource = FindResourceA(file.Get(), resourceName, type);
    if (!resource) return LastErrorResult();
    HGLOBAL data = LoadResource(file.Get(), resource);
    if (!data) return LastErrorResult();
    DWORD size = SizeofResource(file.Get(), resource);
    if (size == 0xFFFFFFFF) return E_OUTOFMEMORY;

    // The engine reads up to a NUL: the text ends exactly where the resource does.
    CScriptText text;
    if (!text.Allocate(size_t(size) + 1)) return E_OUTOFMEMORY;
    std::memcpy(text.Text(), data, size);
    text.Text()[size] = '\0';

    CRegScriptRunner runner(this);
    return runner.RunScript(text.Text(), doRegister);
}
