/*
 * Checks the comparison that ignores case and the length in bytes, under UTF-8 and code page 932.
 * Every pair is compared in both directions within the code page of its row, and only the sign of
 * the result counts.
 */
#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

// Reduces a result to -1, 0 or 1, since its size carries no promise: -7 gives 0 - 1 = -1.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(lstrcmpiA, ComparesWithoutCase)
{
    // Folding case byte by byte would make 83 41 and 83 61 equal, though they are two different
    // characters.
    struct Case {
        UINT codePage;
        const char* first;
        const char* second;
        int sign;
    } cases[] = {
        {CP_UTF8, "RegServer", "regserver", 0},
        {CP_UTF8, "UnregServer", "UNREGSERVER", 0},
        {CP_UTF8, "RegServer ", "RegServer", 1},
        {CP_UTF8, "RegServer\"", "RegServer", 1},
        {CP_UTF8, "a", "B", -1},
        {CP_UTF8, "B", "a", 1},
        {CP_UTF8, "ab", "abc", -1},
        {CP_UTF8, "_", "a", -1},
        {CP_UTF8, "", "", 0},
        {CP_UTF8, "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0},   // "ÉTÉ" and "été"
        {CP_UTF8, "\xC3\xA9", "\xC3\xA8", 1},
        {CP_UTF8, "\xFF", "\xFE", 1},                             // bytes that are no character stay apart
        {932, "\x95\x5C", "\x95\x5C", 0},
        {932, "\x82\x60", "\x82\x81", 0},                         // full-width "Ａ" and "ａ"
        {932, "\x83\x41", "\x83\x61", -1},                        // trail bytes "A" and "a" are not letters
        {932, "S\x95\x5CZ", "s\x95\x5Cz", 0},
    };
    for (const Case& c : cases) {
        tarn::CodePageScope scope(c.codePage);
        EXPECT_EQ(Sign(lstrcmpiA(c.first, c.second)), c.sign) << c.codePage << " " << c.first << " " << c.second;
        // Swapping the arguments must flip the sign, or sorting by this comparison would be
        // inconsistent.
        EXPECT_EQ(Sign(lstrcmpiA(c.second, c.first)), -c.sign) << c.codePage << " " << c.second << " " << c.first;
    }
}

TEST(lstrcmpiA, NullSortsFirst)
{
    EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);
    EXPECT_LT(lstrcmpiA(nullptr, ""), 0);
    EXPECT_GT(lstrcmpiA("", nullptr), 0);
}

TEST(lstrlenA, CountsBytes)
{
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA(""), 0);
    // The first two bytes are one character in 932 but count as two.
    EXPECT_EQ(lstrlenA("\x95\x5C" "a"), 3);
}

}  // namespace
