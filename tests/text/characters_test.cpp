/*
 * Checks how text is stepped through by character, which bytes count as lead bytes, and how the
 * code page behind both is chosen. UTF-8 is the default of the process; a CodePageScope switches
 * to another page for the length of a block and then restores it, so tests that expect the default
 * depend on earlier scopes having ended. The code page of a thread is set separately and has to be
 * put back by hand.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/system.h"

namespace {

// The byte count of each character as CharNextA steps through the text.
std::vector<int> Steps(const char* text)
{
    std::vector<int> steps;
    for (const char* p = text; *p;) {
        const char* next = CharNextA(p);
        steps.push_back(static_cast<int>(next - p));
        // A step that does not advance would loop forever; the 0 just recorded makes the
        // comparison fail instead.
        if (next == p) break;
        p = next;
    }
    return steps;
}

TEST(CharNextA, StepsOverWholeCharacters)
{
    // The first row steps over characters of 1, 2, 3 and 4 bytes. Malformed UTF-8 advances one
    // byte at a time. Code page 932 goes by the lead byte alone: E0 takes 27 with it although 27
    // is no valid trail byte. Literals are split before "b" because b would be read as another hex
    // digit.
    struct Case {
        UINT codePage;
        const char* text;
        std::vector<int> steps;
    } cases[] = {
        {CP_UTF8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 3, 4}},
        {CP_UTF8, "\xC3(", {1, 1}},                  // a lead without its continuation
        {CP_UTF8, "\xE2\x82", {1, 1}},               // cut short by the NUL
        {CP_UTF8, "\xC0\xAF", {1, 1}},               // overlong "/"
        {CP_UTF8, "\xED\xA0\x80", {1, 1, 1}},        // a surrogate
        {CP_UTF8, "\xF4\x90\x80\x80", {1, 1, 1, 1}}, // past U+10FFFF
        {CP_UTF8, "\x95\x5C", {1, 1}},
        {932, "\x95\x5C\\", {2, 1}},                 // the trail byte looks like a backslash
        {932, "a\x81\x40" "b", {1, 2, 1}},
        {932, "\x82\xA0%\x83\x7C/", {2, 1, 2, 1}},
        {932, "\xB1\xDF", {1, 1}},                   // half-width katakana are single bytes
        {932, "\x95", {1}},                          // a lead byte before the NUL stands alone
        {932, "\xE0\x27\x22", {2, 1}},
    };
    for (const Case& c : cases) {
        tarn::CodePageScope scope(c.codePage);
        EXPECT_EQ(Steps(c.text), c.steps) << c.codePage << " " << c.text;
    }
}

TEST(CharNextA, StaysAtTheEnd)
{
    // At the terminator the same pointer comes back, so a loop has to test for the NUL itself.
    const char* empty = "";
    EXPECT_EQ(CharNextA(empty), empty);
    EXPECT_EQ(CharNextA(nullptr), nullptr);
    const char16_t* wide = u"";
    EXPECT_EQ(CharNextW(wide), wide);
}

TEST(CharNextW, TakesSurrogatePairsWhole)
{
    // The units are a, a surrogate pair, a lone D800 and b. The steps are 1, 2 and 1, and the lone
    // half does not swallow the b.
    const char16_t* text = u"a\U0001F600\xD800" "b";
    const char16_t* p = CharNextW(text);
    EXPECT_EQ(p - text, 1);
    EXPECT_EQ(CharNextW(p) - p, 2);
    EXPECT_EQ(CharNextW(p + 2) - (p + 2), 1);
}

TEST(IsDBCSLeadByte, FollowsTheAnsiCodePage)
{
    // The bytes sit on both sides of each border of the lead ranges 81 to 9F and E0 to FC.
    struct Case {
        BYTE byte;
        BOOL lead;
    } cases[] = {{0x40, FALSE}, {0x5C, FALSE}, {0x80, FALSE}, {0x81, TRUE}, {0x9F, TRUE}, {0xA0, FALSE},
                 {0xDF, FALSE}, {0xE0, TRUE},  {0xFC, TRUE},  {0xFD, FALSE}, {0xFF, FALSE}};
    {
        // This scope must end before the next loop, which expects UTF-8, where no byte is a lead
        // byte.
        tarn::CodePageScope japanese(932);
        for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByte(c.byte), c.lead) << int(c.byte);
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(IsDBCSLeadByte(c.byte)) << int(c.byte);
        EXPECT_EQ(IsDBCSLeadByteEx(932, c.byte), c.lead) << int(c.byte);
    }
    // FALSE is also the plain answer for a byte that is no lead, so only the error code, cleared
    // first, shows that the page was refused.
    SetLastError(0);
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x81));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, ThreadCodePageBelongsToItsThread)
{
    EXPECT_EQ(GetACP(), 65001u);
    ASSERT_TRUE(tarn::SetThreadCodePage(932));
    // Four units are enough for either reading: 932 gives one character and the terminator, UTF-8
    // gives U+FFFD, a backslash and the terminator.
    WCHAR here[4] = {}, there[4] = {};
    MultiByteToWideChar(CP_THREAD_ACP, 0, "\x95\x5C", -1, here, 4);
    // The new thread starts after the page was set and still reads UTF-8. Joining at once makes
    // its result complete before it is compared.
    std::thread([&] { MultiByteToWideChar(CP_THREAD_ACP, 0, "\x95\x5C", -1, there, 4); }).join();
    EXPECT_EQ(std::u16string(here), u"\u8868");
    EXPECT_EQ(std::u16string(there), u"\uFFFD\\");
    // The process's own code page and the lead-byte step stay UTF-8.
    const char* text = "\x95\x5C";
    EXPECT_EQ(CharNextA(text), text + 1);
    EXPECT_FALSE(IsDBCSLeadByte(0x95));
    // Zero returns the thread to the process's page; later tests on this thread would otherwise
    // inherit 932.
    ASSERT_TRUE(tarn::SetThreadCodePage(0));
    MultiByteToWideChar(CP_THREAD_ACP, 0, "\x95\x5C", -1, here, 4);
    EXPECT_EQ(std::u16string(here), u"\uFFFD\\");
}

TEST(CodePage, RefusesCodePagesItDoesNotServe)
{
    EXPECT_FALSE(tarn::SetAnsiCodePage(1252));
    EXPECT_FALSE(tarn::SetThreadCodePage(437));
    EXPECT_EQ(GetACP(), 65001u);
    {
        tarn::CodePageScope japanese(932);
        EXPECT_EQ(GetACP(), 932u);
    }
    EXPECT_EQ(GetACP(), 65001u);
}

}  // namespace
