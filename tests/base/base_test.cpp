#include <gtest/gtest.h>

#include <thread>

#include "platform/posix/base/faults.h"
#include "platform/system.h"

TEST(HResultFromWin32, PassesZeroAndNegativeAndWrapsPositiveCodes)
{
    struct Case {
        long code;
        uint32_t expected;
    } cases[] = {
        {0, 0}, {2, 0x80070002}, {5, 0x80070005}, {1018, 0x800703FA},
        {0x12345, 0x80072345}, {-5, 0xFFFFFFFB}, {(long)0x80004005, 0x80004005},
    };
    for (const Case& c : cases) EXPECT_EQ((uint32_t)HRESULT_FROM_WIN32(c.code), c.expected) << c.code;
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(5);
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Faults, FailNextHitsOnlyTheChosenCall)
{
    tarn::faults::Scope scope;
    tarn::faults::FailNext(tarn::faults::Point::CoTaskMemAlloc, 0, 1);
    void* first = CoTaskMemAlloc(8);
    void* second = CoTaskMemAlloc(8);
    void* third = CoTaskMemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    CoTaskMemFree(first);
    CoTaskMemFree(third);
}

TEST(Faults, FailAlwaysLastsUntilReset)
{
    uint32_t code = 0;
    tarn::faults::FailAlways(tarn::faults::Point::LocalAlloc, 87);
    EXPECT_TRUE(tarn::faults::Take(tarn::faults::Point::LocalAlloc, &code));
    EXPECT_TRUE(tarn::faults::Take(tarn::faults::Point::LocalAlloc, &code));
    EXPECT_EQ(code, 87u);
    tarn::faults::Reset();
    EXPECT_FALSE(tarn::faults::Take(tarn::faults::Point::LocalAlloc, &code));
}

TEST(Faults, PointsAreNamedByTheirWindowsNames)
{
    using tarn::faults::Point;
    struct Case {
        Point point;
        const char* name;
    } cases[] = {
        {Point::CoRegisterClassObject, "CoRegisterClassObject"},
        {Point::RegSetValueExA, "RegSetValueExA"},
        {Point::UnRegisterTypeLib, "UnRegisterTypeLib"},
        {Point::Count, "?"},
    };
    for (const Case& c : cases) EXPECT_STREQ(tarn::faults::Name(c.point), c.name);
}
