// What a loaded type library holds, read once from its bytes and shared by its objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "typelib/types.h"

namespace tarn::typelib {

// A type as the library encodes it: a VT, with the pointee of VT_PTR/VT_SAFEARRAY, the
// reference of VT_USERDEFINED or the element and bounds of VT_CARRAY.
struct TypeShape {
    VARTYPE vt = VT_EMPTY;
    std::vector<TypeShape> inner;  // zero or one
    HREFTYPE href = 0;
    std::vector<SAFEARRAYBOUND> bounds;
};

// A constant: default values of parameters and values of VAR_CONST members.
struct Constant {
    VARTYPE vt = VT_EMPTY;
    int64_t number = 0;
    std::u16string text;
};

struct Param {
    std::optional<std::u16string> name;
    TypeShape type;
    USHORT flags = 0;
    std::optional<Constant> defaultValue;
};

struct Function {
    MEMBERID memid = 0;
    std::u16string name;
    TypeShape result;
    std::vector<Param> params;
    FUNCKIND kind = FUNC_PUREVIRTUAL;
    INVOKEKIND invoke = INVOKE_FUNC;
    CALLCONV callconv = CC_STDCALL;
    SHORT oVft = 0;
    SHORT cParamsOpt = 0;
    WORD flags = 0;
    DWORD helpContext = 0;
    std::optional<std::u16string> docString;
};

struct Variable {
    MEMBERID memid = 0;
    std::u16string name;
    TypeShape type;
    VARKIND kind = VAR_PERINSTANCE;
    WORD flags = 0;
    ULONG offset = 0;
    std::optional<Constant> value;
    DWORD helpContext = 0;
    std::optional<std::u16string> docString;
};

struct ImplType {
    HREFTYPE href = 0;
    INT flags = 0;
};

struct TypeDescription {
    TYPEKIND kind = TKIND_INTERFACE;
    GUID guid{};
    std::u16string name;
    std::optional<std::u16string> docString;
    DWORD helpContext = 0;
    WORD flags = 0;
    WORD major = 0;
    WORD minor = 0;
    WORD alignment = 4;
    ULONG instanceSize = 0;
    WORD vtableSize = 0;
    std::vector<Function> functions;
    std::vector<Variable> variables;
    std::vector<ImplType> implTypes;
    TypeShape alias;
};

// A library named by an import, and the imported types by their reference.
struct ImportedLibrary {
    GUID libid{};
    LCID lcid = 0;
    WORD major = 0;
    WORD minor = 0;
    std::u16string file;
};

struct ImportedType {
    HREFTYPE href = 0;
    size_t library = 0;  // index into Library::imports
    std::optional<GUID> guid;
    INT index = -1;  // type index in the imported library when there is no GUID
};

struct Library {
    GUID libid{};
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN32;
    WORD major = 0;
    WORD minor = 0;
    WORD flags = 0;
    std::u16string name;
    std::optional<std::u16string> docString;
    std::optional<std::u16string> helpFile;
    DWORD helpContext = 0;
    std::vector<TypeDescription> types;
    std::vector<ImportedLibrary> imports;
    std::vector<ImportedType> importedTypes;

    unsigned PointerSize() const { return syskind == SYS_WIN64 ? 8 : 4; }
};

// Reads the compiled "MSFT" form. Bad bytes give TYPE_E_INVDATAREAD, another format or
// version TYPE_E_UNSUPFORMAT; nothing is read outside [data, data + size).
HRESULT ReadLibrary(const uint8_t* data, size_t size, Library& library);

}  // namespace tarn::typelib
