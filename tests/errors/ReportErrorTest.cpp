/*
 * Checks the functions that turn error codes and texts into a returned result plus the thread's
 * COM error object. The pattern is to report an error, take the error object and compare both
 * halves. Where a call must leave that object alone, a known text is planted first and must
 * survive. Planned failures of CreateErrorInfo show what each function returns when no error
 * object can be built.
 */
#include <gtest/gtest.h>

#include <string>

#include "errors/ReportError.h"
#include "errors/ThreadErrorObject.h"
#include "platform/posix/base/faults.h"
#include "platform/system.h"

namespace {

const char16_t kPlanted[] = u"planted earlier";

class ReportErrorTest : public testing::Test {
protected:
    // The error object belongs to the thread, so it is cleared on both sides of a test to keep one
    // test's error out of the next.
    void SetUp() override { SetErrorInfo(0, nullptr); }
    void TearDown() override { SetErrorInfo(0, nullptr); }
    tarn::faults::Scope m_faults;
};

// Fetches the expected text from the system at run time, so the tests do not depend on its
// wording. The result is empty when the system has no message for the code.
std::u16string SystemMessage(DWORD code)
{
    LPSTR text = nullptr;
    // With ALLOCATE_BUFFER the function stores a new buffer's address through this argument, hence
    // the cast. That buffer is freed with LocalFree.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0x0400,
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::u16string wide;
    if (text) {
        // A length of -1 includes the terminator in the count: "ab\r\n" gives 5 units, and the
        // last resize cuts them to 4.
        int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        wide.resize(units);
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units);
        wide.resize(units - 1);
        LocalFree(text);
    }
    return wide;
}

}  // namespace

TEST_F(ReportErrorTest, ReturnsTheControlCodeAndSetsOnlyDescriptionAndHelpContext)
{
    // The low 16 bits of the code are placed in 0x800A0000, so 0x12345 loses its leading 1 and
    // gives 0x800A2345. Code 0 still returns a failure.
    struct Case {
        DWORD code;
        DWORD helpContext;
        uint32_t expected;
    } cases[] = {{1, 0, 0x800A0001}, {0x12345, 7, 0x800A2345}, {0xFFFF, 0, 0x800AFFFF}, {0, 3, 0x800A0000}};
    for (const Case& c : cases) {
        EXPECT_EQ((uint32_t)ReportError(nullptr, u"went wrong", c.code, c.helpContext), c.expected) << c.code;
        ThreadErrorObject error = TakeThreadErrorObject();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, u"went wrong");
        EXPECT_EQ(error.helpContext, c.helpContext);
        EXPECT_EQ(error.source, u"");
        EXPECT_EQ(error.helpFile, u"");
        EXPECT_TRUE(IsEqualGUID(error.guid, GUID_NULL));
    }
}

TEST_F(ReportErrorTest, WithoutDescriptionOrBuilderLeavesTheThreadErrorObjectAlone)
{
    PlantThreadErrorObject(kPlanted);
    EXPECT_EQ((uint32_t)ReportError(nullptr, nullptr, 5, 0), 0x800A0005u);
    tarn::faults::FailNext(tarn::faults::Point::CreateErrorInfo, (uint32_t)E_OUTOFMEMORY);
    // The text is lost when no builder can be made, but the caller still gets the control code.
    // The one check below covers both calls, as the planted text must outlive each.
    EXPECT_EQ((uint32_t)ReportError(nullptr, u"lost", 6, 0), 0x800A0006u);
    EXPECT_EQ(TakeThreadErrorObject().description, kPlanted);
}

TEST_F(ReportErrorTest, AnsiTextArrivesAsTheSameUtf16Text)
{
    EXPECT_EQ((uint32_t)ReportErrorA(nullptr, "Failed to load Orvane", 1, 0), 0x800A0001u);
    EXPECT_EQ(TakeThreadErrorObject().description, u"Failed to load Orvane");
    // Non-ASCII text goes through the thread's code page, not byte by byte.
    ReportErrorA(nullptr, "caf\xC3\xA9", 1, 0);
    // The two bytes C3 A9 arrive as the single unit U+00E9; widening each byte would give two.
    EXPECT_EQ(TakeThreadErrorObject().description, u"caf\u00E9");
}

TEST_F(ReportErrorTest, HResultsMapToTheirMessageRow)
{
    // E_FAIL has no row of its own and shares the one for E_UNEXPECTED. So does S_OK, which means
    // that reporting a success still returns a failure.
    struct Case {
        HRESULT reported;
        const char16_t* description;
        uint32_t returned;
    } cases[] = {
        {E_UNEXPECTED, u"Unexpected result", 0x800AFFFE},
        {E_OUTOFMEMORY, u"Out of Memory", 0x800AFFFD},
        {E_INVALIDARG, u"Invalid argument", 0x800AFFFC},
        {E_NOTIMPL, u"Not implemented", 0x800AFFFB},
        {E_NOINTERFACE, u"Interface not supported", 0x800AFFFA},
        {E_FAIL, u"Unexpected result", 0x800AFFFE},
        {S_OK, u"Unexpected result", 0x800AFFFE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((uint32_t)ReportHResult(c.reported), c.returned) << std::hex << c.reported;
        ThreadErrorObject error = TakeThreadErrorObject();
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.source, u"");
        EXPECT_EQ(error.helpContext, 0u);
    }
}

TEST_F(ReportErrorTest, ControlErrorsAndDispatchExceptionsPassThroughUntouched)
{
    // These results count as already reported, so replacing the thread's error object would lose
    // the original description.
    const HRESULT passing[] = {DISP_E_EXCEPTION, (HRESULT)0x800A0001, (HRESULT)0x800AFFFF};
    for (HRESULT hr : passing) {
        PlantThreadErrorObject(kPlanted);
        EXPECT_EQ(ReportHResult(hr), hr);
        EXPECT_EQ(TakeThreadErrorObject().description, kPlanted);
    }
    // Without a builder the argument comes back as it was.
    tarn::faults::FailNext(tarn::faults::Point::CreateErrorInfo, (uint32_t)E_OUTOFMEMORY);
    EXPECT_EQ(ReportHResult(E_NOTIMPL), E_NOTIMPL);
}

TEST_F(ReportErrorTest, Win32ErrorsCarryTheSystemTextAsItComes)
{
    const std::u16string fileNotFound = SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(fileNotFound.empty());
    // The system ends its text with a line break, and the comparison below expects it to be kept.
    ASSERT_EQ(fileNotFound.back(), u'\n');

    // The second code has no system text: an error object is still set, with an empty description.
    // Both codes return the same result, so the description is what tells them apart.
    struct Case {
        DWORD code;
        std::u16string description;
    } cases[] = {{ERROR_FILE_NOT_FOUND, fileNotFound}, {0x3FFFFFF0, u""}};
    for (const Case& c : cases) {
        EXPECT_EQ((uint32_t)ReportWin32Error(c.code), 0x800AFFFFu) << c.code;
        ThreadErrorObject error = TakeThreadErrorObject();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, c.description);
    }
    // Only this function hands back the builder's own failure.
    tarn::faults::FailNext(tarn::faults::Point::CreateErrorInfo, (uint32_t)E_OUTOFMEMORY);
    // ReportHResult gives back its argument in this situation, and ReportError its control code.
    EXPECT_EQ(ReportWin32Error(ERROR_FILE_NOT_FOUND), E_OUTOFMEMORY);
}
