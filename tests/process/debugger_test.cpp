/*
 * Checks the chosen debugger presence and the text that debug output delivers to a sink. The
 * fixture installs Capture before each test and restores the defaults afterwards, since both
 * settings are process-wide.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace {

// Global because the sink receives nothing but the text; SetUp empties it so no test sees
// another's output.
std::vector<std::string> g_seen;

void Capture(const char* text) { g_seen.emplace_back(text); }

// Captures debugger output for one test and gives the system's own answers back after it.
class DebuggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_seen.clear();
        tarn::SetDebugOutputSink(Capture);
    }
    void TearDown() override
    {
        tarn::SetDebugOutputSink(nullptr);
        tarn::SetDebuggerPresence(tarn::DebuggerPresence::Real);
    }
};

TEST_F(DebuggerTest, PresenceCanBeChosen)
{
    tarn::SetDebuggerPresence(tarn::DebuggerPresence::Attached);
    EXPECT_TRUE(IsDebuggerPresent());
    tarn::SetDebuggerPresence(tarn::DebuggerPresence::Absent);
    EXPECT_FALSE(IsDebuggerPresent());
}

TEST_F(DebuggerTest, OutputArrivesAsUtf8)
{
    OutputDebugStringW(TARN_W("ERROR : Unable to initialize critical section in CAtlBaseModule\n"));
    OutputDebugStringW(u"caf\u00E9 \U0001F600");
    OutputDebugStringA("plain");
    {
        tarn::CodePageScope japanese(932);
        // The two bytes are one character under 932 and arrive as the three UTF-8 bytes E8 A1 A8.
        OutputDebugStringA("\x95\x5C");
    }
    // Null output is dropped without an entry: six calls, four texts expected.
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    std::vector<std::string> expected = {"ERROR : Unable to initialize critical section in CAtlBaseModule\n",
                                         "caf\xC3\xA9 \xF0\x9F\x98\x80", "plain", "\xE8\xA1\xA8"};
    EXPECT_EQ(g_seen, expected);
}

}  // namespace
