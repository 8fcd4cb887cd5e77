#include <gtest/gtest.h>

#include "tests/launch/LaunchFixture.h"

TEST_F(LaunchTest, TypeInformationComesFromTheRegisteredLibrary)
{
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    UINT count = 0;
    EXPECT_EQ(launch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(launch->GetTypeInfoCount(nullptr), E_POINTER);

    tarn::ComRef<ITypeInfo> typeInfo, again;
    EXPECT_EQ(launch->GetTypeInfo(1, LOCALE_USER_DEFAULT, typeInfo.Receive()), DISP_E_BADINDEX);
    EXPECT_EQ(launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
    ASSERT_EQ(launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Receive()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(typeInfo->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_ILaunch));
    typeInfo->ReleaseTypeAttr(attributes);
    // Loaded once and kept.
    ASSERT_EQ(launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, again.Receive()), S_OK);
    EXPECT_EQ(again.Get(), typeInfo.Get());
}

TEST_F(LaunchTest, LauncherIsReachedByName)
{
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    LPOLESTR name = const_cast<LPOLESTR>(u"Launcher");
    DISPID id = 0;
    ASSERT_EQ(launch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 1);
    LPOLESTR unknown = const_cast<LPOLESTR>(u"Launch");
    EXPECT_EQ(launch->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);

    CountedObject x;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UNKNOWN;
    value.punkVal = &x;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {&value, &named, 1, 1};
    ASSERT_EQ(launch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(x.Held(), 1u);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(launch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_EQ(result.punkVal, &x);
    EXPECT_EQ(x.Held(), 2u);
    VariantClear(&result);
    EXPECT_EQ(x.Held(), 1u);
    // x goes before the class object does.
    launch->put_Launcher(nullptr);
}

TEST_F(LaunchTest, TheTypeInformationIsLetGoWhenTheModuleEndsAndLoadedAgainLater)
{
    // What others hold of an object: its count, less the one this look adds.
    auto references = [](IUnknown* object) {
        object->AddRef();
        return object->Release();
    };
    tarn::ComRef<ILaunch> launch = CreateLaunch();
    tarn::ComRef<ITypeInfo> typeInfo;
    ASSERT_EQ(launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Receive()), S_OK);
    const ULONG held = references(typeInfo.Get());
    m_module->TermModule();
    // The holder let its reference go, once: a second end finds nothing more to let go.
    EXPECT_EQ(references(typeInfo.Get()), held - 1);
    m_module->TermModule();
    EXPECT_EQ(references(typeInfo.Get()), held - 1);
    // After the module's end the holder is empty: the next module loads it again, and lets it go
    // at its own end.
    ModuleScope next;
    tarn::ComRef<ITypeInfo> again;
    ASSERT_EQ(launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, again.Receive()), S_OK);
    const ULONG heldAgain = references(again.Get());
    next->TermModule();
    EXPECT_EQ(references(again.Get()), heldAgain - 1);
}
