/*
 * Checks the base helpers one by one: turning Win32 codes into HRESULTs, the per-thread last
 * error, injected faults, and the text forms of numbers and GUIDs. Most tests walk a table of
 * inputs and expected results and print the input when one fails. The fault tests arm a named
 * point, call through it or ask it directly, and leave nothing armed for the tests after them. The
 * text tests go both ways, from value to text and back, so the writer and the parser must agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/base/decimal.h"
#include "platform/posix/base/faults.h"
#include "platform/posix/base/guid_text.h"
#include "platform/system.h"

TEST(HResultFromWin32, PassesZeroAndNegativeAndWrapsPositiveCodes)
{
    // Positive codes keep their low 16 bits under 0x80070000: 1018 is 0x3FA and gives 0x800703FA,
    // and 0x12345 loses its top digit and gives 0x80072345. Zero and negative values pass
    // unchanged. Where long has 64 bits, 0x80004005 is positive as a long, so its sign has to be
    // judged after narrowing to 32 bits.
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
    // Starts at 1 so that the 0 checked below must have come from the new thread.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Faults, FailNextHitsOnlyTheChosenCall)
{
    tarn::faults::Scope scope;
    // These arguments let one call through and fail the next; the third allocation shows that the
    // fault is then used up.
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
    // This test has no Scope, so this call is what disarms the point.
    tarn::faults::Reset();
    EXPECT_FALSE(tarn::faults::Take(tarn::faults::Point::LocalAlloc, &code));
}

TEST(Faults, PointsAreNamedByTheirWindowsNames)
{
    using tarn::faults::Point;
    // Count is no real point, and its name falls back to "?".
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

// Numbers in endpoint names, records and settings come from files that anyone of the user's
// processes may write: only plain digits within the bound are a number.
TEST(Decimal, OnlyPlainDigitsWithinTheBoundAreANumber)
{
    // The bound itself is accepted: 100 passes with a maximum of 100, 101 does not. The values
    // past UINT64_MAX would wrap if the overflow were noticed only after multiplying.
    struct Case {
        const char* text;
        uint64_t max;
        bool parsed;
        uint64_t value;
    } cases[] = {
        {"0", 10, true, 0},
        {"100", 100, true, 100},
        {"101", 100, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
        {"99999999999999999999999", UINT64_MAX, false, 0},
        {"2147483648", INT32_MAX, false, 0},
        {"", 10, false, 0},
        {"+1", 10, false, 0},
        {"-1", 10, false, 0},
        {" 1", 10, false, 0},
        {"1x", 10, false, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects, to show that a failed parse leaves the output untouched.
        uint64_t value = 12345;
        EXPECT_EQ(c.parsed, tarn::ParseDecimal(c.text, c.max, &value)) << c.text;
        if (c.parsed) EXPECT_EQ(c.value, value) << c.text;
        else EXPECT_EQ(12345u, value) << c.text;
    }
    for (uint64_t value : {0ull, 7ull, 4294967296ull, 18446744073709551615ull}) {
        // Room for the 20 digits of the largest 64-bit value and the terminator, which the caller
        // adds at the returned end.
        char text[21];
        *tarn::WriteDecimal(text, value) = '\0';
        EXPECT_EQ(std::to_string(value), text);
    }
}

TEST(GuidText, IsTheRegistrysFormAndReadsBack)
{
    // The first three fields print as numbers, the last eight bytes in memory order with a dash
    // after the second.
    const GUID guid = {0x3D7A5C21, 0x9E04, 0x4B6F, {0xA1, 0xC8, 0x52, 0xE0, 0xB7, 0xF4, 0xD9, 0x13}};
    EXPECT_EQ("{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}", tarn::GuidText(guid));
    GUID back{};
    ASSERT_TRUE(tarn::ParseGuidText(tarn::GuidText(guid), &back));
    EXPECT_EQ(0, memcmp(&guid, &back, sizeof guid));
    EXPECT_EQ("{00000000-0000-0000-0000-000000000000}", tarn::GuidText(GUID{}));
}
