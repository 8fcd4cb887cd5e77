// A Launch class object made the way publishing makes it, in the test thread's apartment, with
// a module of its own and the type library registered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "launch/LaunchClassObject.h"
#include "platform/owners.h"
#include "platform/posix/base/faults.h"
#include "platform/system.h"
#include "tests/server/ModuleScope.h"
#include "tests/support/counted_object.h"

// Widens the path byte by byte, which is right for ASCII, so TARN_TYPELIB_PATH must hold nothing
// else. Registering again is harmless to callers: tests repeat it after SetUp.
inline HRESULT RegisterLaunchTypeLibrary()
{
    const std::string path = TARN_TYPELIB_PATH;
    const std::u16string widePath(path.begin(), path.end());
    tarn::ComRef<ITypeLib> library;
    HRESULT hr = LoadTypeLib(widePath.c_str(), library.Receive());
    if (FAILED(hr)) return hr;
    return RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(widePath.c_str()), nullptr);
}

class LaunchTest : public testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        // Drops any error object an earlier test left on this thread, so a test reads its own.
        SetErrorInfo(0, nullptr);
        ASSERT_EQ(RegisterLaunchTypeLibrary(), S_OK);
        ASSERT_EQ(CLaunchClassObject::Create(nullptr, IID_IClassFactory, m_factory.ReceiveVoid()), S_OK);
    }
    void TearDown() override
    {
        // The class object goes first, while its module and apartment still exist; CoUninitialize
        // comes last for the same reason.
        m_factory.Reset();
        m_module->TermModule();
        SetErrorInfo(0, nullptr);
        CoUninitialize();
    }

    // Gives each caller a reference of its own, empty if creation failed, as the check is not
    // fatal.
    tarn::ComRef<ILaunch> CreateLaunch()
    {
        tarn::ComRef<ILaunch> launch;
        EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_ILaunch, launch.ReceiveVoid()), S_OK);
        return launch;
    }

    tarn::faults::Scope m_faults;
    // Constructed before SetUp runs, so the module is there when the class object is made.
    ModuleScope m_module;
    tarn::ComRef<IClassFactory> m_factory;
};
