// What the type-library tests share: loading the built libraries and reading results as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/owners.h"
#include "platform/posix/typelib/text.h"
#include "platform/system.h"

using tarn::Bstr;
using tarn::ComRef;

inline std::u16string Wide(const std::string& text) { return tarn::typelib::ToWide(text); }
inline std::string Narrow(const OLECHAR* text) { return tarn::typelib::ToNarrow(text); }

inline ComRef<ITypeLib> LoadFile(const char* path)
{
    ComRef<ITypeLib> library;
    std::u16string wide = Wide(path);
    EXPECT_EQ(LoadTypeLib(wide.c_str(), library.Receive()), S_OK) << path;
    return library;
}

inline ComRef<ITypeInfo> TypeOfGuid(ITypeLib* library, REFGUID guid)
{
    ComRef<ITypeInfo> info;
    EXPECT_EQ(library->GetTypeInfoOfGuid(guid, info.Receive()), S_OK);
    return info;
}

// The interface view of a dual interface, reached the way Windows offers it.
inline ComRef<ITypeInfo> InterfaceView(ITypeInfo* dispatchView)
{
    HREFTYPE reference = 0;
    ComRef<ITypeInfo> view;
    EXPECT_EQ(dispatchView->GetRefTypeOfImplType((UINT)-1, &reference), S_OK);
    EXPECT_EQ(dispatchView->GetRefTypeInfo(reference, view.Receive()), S_OK);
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
