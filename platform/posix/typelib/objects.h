// The objects behind ITypeLib and ITypeInfo, and what they share inside the layer.
#pragma once

#include <cstdint>
#include <memory>

#include "typelib/typelib.h"
#include "typelib/model.h"

namespace tarn::typelib {

// The reference GetRefTypeOfImplType(-1) gives on a dual interface's dispatch view: it leads
// GetRefTypeInfo to the same interface seen through its table.
constexpr HREFTYPE kInterfaceViewHref = 0xFFFFFFFEu;

HRESULT CreateTypeLib(std::shared_ptr<const Library> library, ITypeLib** result);
HRESULT CreateTypeInfo(ITypeLib* owner, std::shared_ptr<const Library> library, UINT index,
                       bool interfaceView, ITypeInfo** result);
// Reads a library from bytes that the caller keeps only for the call.
HRESULT LoadTypeLibFromMemory(const uint8_t* data, size_t size, ITypeLib** result);
// IUnknown and IDispatch, for libraries that import the OLE Automation library when no such
// library is registered.
std::shared_ptr<const Library> StandardOleLibrary();
extern const GUID LIBID_StandardOle;

// Writes the optional outputs of GetDocumentation; on failure none of them is left allocated.
HRESULT WriteDocumentation(const std::u16string& name, const std::optional<std::u16string>& docString,
                           DWORD helpContext, const std::optional<std::u16string>& helpFile, BSTR* nameOut,
                           BSTR* docOut, DWORD* contextOut, BSTR* fileOut);

// A constant of the library as a VARIANT (VT_EMPTY for one we do not hand out).
HRESULT ConstantToVariant(const Constant& constant, VARIANT* variant);

// ITypeInfo::Invoke for a function of `type`, calling through the instance's table.
HRESULT InvokeMember(const Library& library, const TypeDescription& type, void* instance, MEMBERID member,
                     WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                     UINT* argumentError);

}  // namespace tarn::typelib
