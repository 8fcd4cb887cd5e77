/*
 * Checks conversion between bytes and UTF-16 in both directions, for UTF-8 and code page 932. Two
 * helpers first ask for the size and then convert into a buffer of exactly that size; a refusal at
 * the first step comes back as the text "<failed>". The tests go from clean round trips through
 * malformed and unrepresentable text to sizes and arguments that are refused. Error codes are
 * checked after the last error has been set to 0, so an old code cannot pass for a new one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace {

// The whole text through the size query and then the conversion, as callers use it.
std::u16string ToWide(UINT codePage, const std::string& text, DWORD flags = 0)
{
    // With no buffer and no room the call only returns the number of units needed. The length is
    // given explicitly, so a NUL inside the text is converted like any other character and no
    // terminator is added. An empty text would also end as "<failed>", because a length of 0 is
    // refused.
    int size = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size == 0) return u"<failed>";
    std::u16string wide(static_cast<size_t>(size), u'\0');
    // The second call has to report the same size as the query, or the buffer would be too short
    // or partly unfilled.
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), wide.data(), size), size);
    return wide;
}

// The default character and the flag have to stay null for UTF-8, which refuses both; only the 932
// cases pass them. The flag is handed to both calls, so the caller sees what the conversion itself
// left in it.
std::string ToBytes(UINT codePage, const std::u16string& wide, LPCSTR defaultChar = nullptr, BOOL* used = nullptr,
                    DWORD flags = 0)
{
    int units = static_cast<int>(wide.size());
    int size = WideCharToMultiByte(codePage, flags, wide.data(), units, nullptr, 0, defaultChar, used);
    if (size == 0) return "<failed>";
    std::string text(static_cast<size_t>(size), '\0');
    EXPECT_EQ(WideCharToMultiByte(codePage, flags, wide.data(), units, text.data(), size, defaultChar, used), size);
    return text;
}

TEST(Conversion, RoundTripsBothWays)
{
    // Each row is converted both ways. The row "a\0b" gives its length because a plain literal
    // would end at the NUL, and the path row has real backslashes on both sides of a character
    // whose trail byte is 5C.
    struct Case {
        UINT codePage;
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {CP_UTF8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {CP_UTF8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {932, "\x95\x5C", u"\u8868"},
        {932, "C:\\\x95\x5C\\x", u"C:\\\u8868\\x"},
        {932, "\x82\xA0\x83\x41", u"\u3042\u30A2"},
        {932, "\xB1", u"\uFF71"},
        {932, "\x81\x5F", u"\uFF3C"},
        {932, "\x87\x40", u"\u2460"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.wide) << c.codePage << " " << c.bytes;
        EXPECT_EQ(ToBytes(c.codePage, c.wide), c.bytes) << c.codePage << " " << c.bytes;
    }
}

TEST(Conversion, InvalidInputIsReplacedOrRefused)
{
    // UTF-8 replaces these malformed bytes one by one, so ED A0 80 gives three U+FFFD. Code page
    // 932 uses U+30FB and takes a bad pair as one: 81 7F becomes a single mark and the a after it
    // survives. A lead byte before a NUL does not swallow the NUL.
    struct Case {
        UINT codePage;
        std::string bytes;
        std::u16string wide;
    } cases[] = {
        {CP_UTF8, "a\xFF" "b", u"a\uFFFDb"},
        {CP_UTF8, "\xE2\x82", u"\uFFFD\uFFFD"},
        {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {932, "\x80", u"\u30FB"},
        {932, "\x95", u"\u30FB"},
        {932, std::string("\x95\0", 2), std::u16string(u"\u30FB\0", 2)},
        {932, "\x81\x7F" "a", u"\u30FBa"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToWide(c.codePage, c.bytes), c.wide) << c.codePage << " " << c.bytes;
        SetLastError(0);
        // The same bytes that are replaced by default make the whole conversion fail under this
        // flag.
        EXPECT_EQ(ToWide(c.codePage, c.bytes, MB_ERR_INVALID_CHARS), u"<failed>");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(Conversion, UnrepresentableCharactersTakeTheDefault)
{
    // Only the first character of the default text is used: "\x81\x45x" contributes the two bytes
    // 81 45 and the x is dropped. A surrogate pair counts as one character and gives one "?".
    struct Case {
        std::u16string wide;
        LPCSTR defaultChar;
        std::string bytes;
        BOOL used;
    } cases[] = {
        {u"caf\u00E9", nullptr, "caf?", TRUE},
        {u"caf\u00E9", "*", "caf*", TRUE},
        {u"caf\u00E9", "\x81\x45" "x", "caf\x81\x45", TRUE},
        {u"\U0001F600", nullptr, "?", TRUE},
        {u"a\xD800" "b", nullptr, "a?b", TRUE},
        {u"\u8868", nullptr, "\x95\x5C", FALSE},
    };
    for (const Case& c : cases) {
        // 7 is neither TRUE nor FALSE, so the check below also proves that the flag was written
        // when no default was needed.
        BOOL used = 7;
        EXPECT_EQ(ToBytes(932, c.wide, c.defaultChar, &used), c.bytes);
        EXPECT_EQ(used, c.used);
    }
    // UTF-8 writes every character; a lone surrogate becomes U+FFFD unless refused.
    EXPECT_EQ(ToBytes(CP_UTF8, u"a\xDC00"), "a\xEF\xBF\xBD");
    SetLastError(0);
    EXPECT_EQ(ToBytes(CP_UTF8, u"a\xDC00", nullptr, nullptr, WC_ERR_INVALID_CHARS), "<failed>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(Conversion, MinusOneCountsTheTerminator)
{
    // A length of -1 includes the terminator: the five bytes of the text make three units, and the
    // NUL makes four.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, nullptr, 0), 4);
    WCHAR wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"\u00E9t\u00E9\0", 4));
    // Here é takes two bytes, t one and the NUL one, so the four-byte buffer below is filled
    // exactly.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9t", -1, nullptr, 0, nullptr, nullptr), 4);
    char text[4];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9t", -1, text, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(text, "\xC3\xA9t");
}

TEST(Conversion, RefusesWhatDoesNotFit)
{
    WCHAR wide[3] = {u'x', u'x', u'x'};
    SetLastError(0);
    // "abc" with its terminator needs four units and there is room for three, so the call returns
    // 0 and not a shortened count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char text[2];
    SetLastError(0);
    // The character needs two bytes and gets room for one; it is refused, not cut in half. The
    // last call shows that two are enough, as an explicit length adds no terminator.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u8868", 1, text, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u8868", 1, text, 2, nullptr, nullptr), 2);
}

TEST(Conversion, RefusesBadArguments)
{
    // The lambdas below must capture nothing to convert to plain function pointers, and static
    // variables can be used without a capture.
    static WCHAR wide[8];
    static char text[8];
    static BOOL used;
    // Each row spoils one argument of a call that is otherwise in order. Bad flags have an error
    // code of their own, apart from the other bad arguments.
    struct Case {
        const char* what;
        int (*call)();
        DWORD error;
    } cases[] = {
        {"null text", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"no bytes", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"bytes below -1", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"negative room", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, wide, -1); }, ERROR_INVALID_PARAMETER},
        {"room without buffer", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 8); },
         ERROR_INVALID_PARAMETER},
        {"unserved code page", [] { return MultiByteToWideChar(1252, 0, "a", -1, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"flags UTF-8 refuses", [] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", -1, wide, 8); },
         ERROR_INVALID_FLAGS},
        {"unknown flag", [] { return MultiByteToWideChar(932, 0x100, "a", -1, wide, 8); }, ERROR_INVALID_FLAGS},
        {"null wide", [] { return WideCharToMultiByte(932, 0, nullptr, -1, text, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"no units", [] { return WideCharToMultiByte(932, 0, u"a", 0, text, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"room without buffer", [] { return WideCharToMultiByte(932, 0, u"a", -1, nullptr, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"default for UTF-8", [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -1, text, 8, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"used for UTF-8", [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -1, text, 8, nullptr, &used); },
         ERROR_INVALID_PARAMETER},
        {"refusal outside UTF-8",
         [] { return WideCharToMultiByte(932, WC_ERR_INVALID_CHARS, u"a", -1, text, 8, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // The return value is 0 for every kind of refusal, so only the error code tells the rows
        // apart.
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

}  // namespace
