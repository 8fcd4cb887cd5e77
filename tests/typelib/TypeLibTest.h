// What the type-library tests share: loading the built libraries and reading results as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/typelib/owners.h"
#include "platform/posix/typelib/text.h"
#include "platform/system.h"

using tarn::typelib::Bstr;
using tarn::typelib::Ref;

inline std::u16string Wide(const std::string& text) { return tarn::typelib::ToWide(text); }
inline std::string Narrow(const OLECHAR* text) { return tarn::typelib::ToNarrow(text); }

inline Ref<ITypeLib> LoadFile(const char* path)
{
    Ref<ITypeLib> library;
    std::u16string wide = Wide(path);
    EXPECT_EQ(LoadTypeLib(wide.c_str(), library.Out()), S_OK) << path;
    return library;
}

inline Ref<ITypeInfo> TypeOfGuid(ITypeLib* library, REFGUID guid)
{
    Ref<ITypeInfo> info;
    EXPECT_EQ(library->GetTypeInfoOfGuid(guid, info.Out()), S_OK);
    return info;
}

// The interface view of a dual interface, reached the way Windows offers it.
inline Ref<ITypeInfo> InterfaceView(ITypeInfo* dispatchView)
{
    HREFTYPE reference = 0;
    Ref<ITypeInfo> view;
    EXPECT_EQ(dispatchView->GetRefTypeOfImplType((UINT)-1, &reference), S_OK);
    EXPECT_EQ(dispatchView->GetRefTypeInfo(reference, view.Out()), S_OK);
    return view;
}

inline TYPEATTR Attributes(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    TYPEATTR copy{};
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    if (attr) copy = *attr;
    info->ReleaseTypeAttr(attr);
    return copy;
}
