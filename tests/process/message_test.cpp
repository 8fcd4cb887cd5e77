/*
 * Checks the system message texts, the two ways FormatMessageA delivers them, its refusals, and
 * the local memory it allocates from. Most tests go through Allocated, which asks for a
 * system-allocated buffer, copies the text and frees the block. Tests of the last error reset it
 * first, so that a value found afterwards comes from the call under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/base/faults.h"
#include "platform/system.h"

namespace {

// Ignoring inserts lets texts with a %1 through unchanged, although no argument list is passed.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// What the system gives for a code into a buffer of its own, or null.
std::string Allocated(DWORD code, DWORD flags = kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, DWORD* length = nullptr)
{
    LPSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter is really the address of a pointer
    // that receives the block, hence the cast and the size of 0.
    DWORD n = FormatMessageA(flags, nullptr, code, kUserDefault, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // Stored before the early return, so a caller also sees the length of a failed call.
    if (length) *length = n;
    // A marker of its own, so that no text cannot be mistaken for an empty one.
    if (!text) return "<null>";
    std::string copy = text;
    // The returned count leaves out the terminating NUL.
    EXPECT_EQ(n, copy.size());
    // The block belongs to the caller; LocalFree answers null on success.
    EXPECT_EQ(LocalFree(text), nullptr);
    return copy;
}

TEST(FormatMessage, GivesTheSystemTextsWithTheirLineEnd)
{
    struct Case {
        DWORD code;
        const char* text;
    } cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
        {1812, "The specified image file did not contain a resource section.\r\n"},
        {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
        {0x80070002, "The system cannot find the file specified.\r\n"},
        {0x80004005, "Unspecified error\r\n"},
        // What a client meets when a server is missing, stopping or gone.
        {0x80040154, "Class not registered\r\n"},
        {0x80010108, "The object invoked has disconnected from its clients.\r\n"},
        {0x800706BA, "The RPC server is unavailable.\r\n"},
        {0x800704C9, "The remote computer refused the network connection.\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Allocated(c.code), c.text) << c.code;
}

TEST(FormatMessage, EveryCodeTheSystemMeetsHasOneLine)
{
    DWORD codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 87, 122, 126, 127, 234, 259,
                     1009, 1010, 1011, 1012, 1013, 1016, 1018, 1113, 1812, 1813, 1814, 1815};
    for (DWORD code : codes) {
        std::string text = Allocated(code);
        // At least one character before the line end. It must be an ASSERT: with a shorter text,
        // size() - 2 below would wrap around and substr would throw.
        ASSERT_GE(text.size(), 3u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        // The first line break character is the one at the very end, so the text is a single line.
        EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << code;
        EXPECT_EQ(text.find('%'), std::string::npos) << code;
    }
}

TEST(FormatMessage, UnknownCodeHasNoTextAndLeavesPointerNull)
{
    SetLastError(0);
    // Any value but 0, to show that the failed call really reports a length of 0.
    DWORD length = 99;
    EXPECT_EQ(Allocated(0x1234, kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, &length), "<null>");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(FormatMessage, IntoCallerBufferHonoursItsSize)
{
    const char* expected = "Access is denied.\r\n";
    // 19 characters and the NUL make 20. A buffer of 20 succeeds and returns 19; one of 19 must
    // fail instead of cutting the text short.
    DWORD needed = static_cast<DWORD>(std::strlen(expected)) + 1;
    char buffer[64];
    EXPECT_EQ(FormatMessageA(kSystem, nullptr, 5, 0, buffer, sizeof buffer, nullptr), needed - 1);
    EXPECT_STREQ(buffer, expected);

    EXPECT_EQ(FormatMessageA(kSystem, nullptr, 5, 0, buffer, needed, nullptr), needed - 1);
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(kSystem, nullptr, 5, 0, buffer, needed - 1, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(FormatMessage, RefusesWhatItCannotServe)
{
    struct Case {
        DWORD flags;
        DWORD code;
        DWORD language;
        DWORD error;
    } cases[] = {
        // Inserts that nobody passed are never read.
        {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, 193, 0, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, 2, 0, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, 2, 0, ERROR_INVALID_PARAMETER},
        {kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, 2, MAKELANGID(0x11, SUBLANG_DEFAULT), ERROR_RESOURCE_LANG_NOT_FOUND},
    };
    // The rows fail for different reasons: a text with an insert but no arguments, a string
    // source, no source at all, and a language without texts. The pointer must be null each time,
    // so there is nothing to free.
    for (const Case& c : cases) {
        LPSTR text = nullptr;
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, c.language, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.flags << " " << c.code;
    }
    // The code refused above succeeds once inserts are ignored, with its %1 left in place.
    EXPECT_EQ(Allocated(193), "%1 is not a valid Win32 application.\r\n");
    // For a text without inserts the flag makes no difference.
    EXPECT_EQ(Allocated(2, kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER), Allocated(2, FORMAT_MESSAGE_FROM_SYSTEM |
                                                                                   FORMAT_MESSAGE_ALLOCATE_BUFFER));
}

TEST(FormatMessage, ReportsAllocationFailure)
{
    tarn::faults::Scope scope;
    // The buffer handed to the caller comes from LocalAlloc, so a failure there must surface as a
    // missing text with ERROR_NOT_ENOUGH_MEMORY.
    tarn::faults::FailNext(tarn::faults::Point::LocalAlloc, 0);
    SetLastError(0);
    EXPECT_EQ(Allocated(2), "<null>");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(LocalMemory, ZeroInitAndFreeOfNull)
{
    // LPTR asks for zeroed memory, which the loop checks byte by byte.
    auto block = static_cast<unsigned char*>(LocalAlloc(LPTR, 16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    EXPECT_EQ(LocalFree(block), nullptr);
    // Freeing null counts as success, which looks the same as freeing a block.
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
