/*
 * Builds a thread error object for a failure and returns the HRESULT that goes with it. The 8-bit
 * entry point widens its text and hands over to the wide one, which fills a builder with
 * description, source details and help context before installing it. The wide one computes its
 * result first, so a failure to build the error object never changes what the caller gets.
 */
#include "errors/ReportError.h"

#include <memory>
#include <new>

#include "errors/ControlError.h"
#include "errors/HResultException.h"
#include "platform/owners.h"

void InstallErrorInfo(ICreateErrorInfo* builder)
{
    tarn::ComRef<IErrorInfo> error;
    // On failure the thread's earlier error object stays in place.
    if (FAILED(builder->QueryInterface(IID_IErrorInfo, error.ReceiveVoid()))) return;
    SetErrorInfo(0, error.Get());
}

namespace {

// Names the failing interface and its help file from the source object's type information.
// Every step here is optional: a failure only leaves its fields unset.
void DescribeSource(IDispatch* source, ICreateErrorInfo* builder)
{
    tarn::ComRef<ITypeInfo> typeInfo;
    if (FAILED(source->GetTypeInfo(0, kUserDefaultLocale, typeInfo.Receive())) || !typeInfo) return;

    tarn::Bstr name, docString, helpFile;
    DWORD typeHelpContext = 0;
    typeInfo->GetDocumentation(MEMBERID_NIL, name.Receive(), docString.Receive(), &typeHelpContext,
                               helpFile.Receive());
    if (name) builder->SetSource(name.Get());
    // The type names no help file of its own, so its library's is used; MEMBERID_NIL asks for the
    // library itself.
    if (!helpFile) {
        name.Reset();
        docString.Reset();
        tarn::ComRef<ITypeLib> library;
        UINT index = 0;
        if (SUCCEEDED(typeInfo->GetContainingTypeLib(library.Receive(), &index)) && library)
            library->GetDocumentation(MEMBERID_NIL, nullptr, nullptr, nullptr, helpFile.Receive());
    }
    TYPEATTR* attributes = nullptr;
    if (SUCCEEDED(typeInfo->GetTypeAttr(&attributes)) && attributes) {
        builder->SetGUID(attributes->guid);
        // The attributes belong to the type information and must go back to it before the
        // reference is dropped below.
        typeInfo->ReleaseTypeAttr(attributes);
    }
    typeInfo.Reset();
    if (helpFile) builder->SetHelpFile(helpFile.Get());
}

}  // namespace

HRESULT ReportError(IDispatch* source, LPCOLESTR description, DWORD code, DWORD helpContext)
{
    // Only the low 16 bits count: code 0x12345 gives 0x800A2345.
    const HRESULT result = ControlError(code);
    if (!description) return result;
    tarn::ComRef<ICreateErrorInfo> builder;
    if (FAILED(CreateErrorInfo(builder.Receive())) || !builder) return result;

    builder->SetDescription(const_cast<LPOLESTR>(description));
    if (source) DescribeSource(source, builder.Get());
    builder->SetHelpContext(helpContext);
    InstallErrorInfo(builder.Get());
    return result;
}

HRESULT ReportErrorA(IDispatch* source, LPCSTR description, DWORD code, DWORD helpContext)
{
    if (!description) return ReportError(source, nullptr, code, helpContext);

    // The length -1 makes the count include the terminating zero, so "abc" needs 4 units and an
    // empty string 1; zero therefore means failure.
    const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, description, -1, nullptr, 0);
    if (units <= 0) throw CHResultException(HRESULT_FROM_WIN32(GetLastError()));
    std::unique_ptr<WCHAR[]> wide(new (std::nothrow) WCHAR[units]);
    if (!wide) throw CHResultException(E_OUTOFMEMORY);
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, description, -1, wide.get(), units) <= 0)
        throw CHResultException(HRESULT_FROM_WIN32(GetLastError()));
    return ReportError(source, wide.get(), code, helpContext);
}
