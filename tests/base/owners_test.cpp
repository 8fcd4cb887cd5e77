/*
 * Checks the owners that release a resource at scope end: Unique with different traits, and
 * ScopeGuard. For Unique, a counting trait writes each closed handle to a global list, so a test
 * can compare both the number and the order of the closes. The others are observed from outside,
 * through the descriptor table, a counter or a second thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <thread>
#include <vector>

#include "platform/posix/base/file_descriptor.h"
#include "platform/system.h"

namespace {

// Shared by the whole file because the static Close has no object to write to; each case clears it
// first.
std::vector<int> g_closed;

struct CountedTraits {
    using Handle = int;
    // Zero means nothing is held, so the cases use handles from 1 up.
    static Handle Empty() { return 0; }
    static void Close(Handle handle) { g_closed.push_back(handle); }
};
using Counted = tarn::Unique<CountedTraits>;

}  // namespace

TEST(Unique, ClosesEachHandleOnceOnWhicheverPathLetsItGo)
{
    // The order matters as well as the count. In "move over a held one", the assignment closes 2
    // to make room, and 1 follows when its new owner ends, giving {2, 1}. Detach hands the handle
    // to the caller, so nothing is closed.
    struct Case {
        const char* path;
        void (*run)();
        std::vector<int> closed;
    } cases[] = {
        {"scope end", [] { Counted held(1); }, {1}},
        {"reset to another", [] { Counted held(1); held.Reset(2); }, {1, 2}},
        {"receive over a held one", [] { Counted held(1); *held.Receive() = 3; }, {1, 3}},
        {"detach", [] { Counted held(1); EXPECT_EQ(held.Detach(), 1); }, {}},
        {"move", [] { Counted from(1); Counted to(std::move(from)); EXPECT_FALSE(from); }, {1}},
        {"move over a held one", [] { Counted from(1); Counted to(2); to = std::move(from); }, {2, 1}},
        {"empty", [] { Counted held; held.Reset(); }, {}},
    };
    for (const Case& c : cases) {
        g_closed.clear();
        c.run();
        EXPECT_EQ(g_closed, c.closed) << c.path;
    }
}

TEST(Unique, VariantClearsWhatItHolds)
{
    // The sanitizer's leak check is the witness that the BSTR inside is freed.
    tarn::Variant value;
    // A fresh Variant is VT_EMPTY and counts as holding nothing.
    EXPECT_FALSE(value);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(TARN_W("kept"));
    // From here the owner frees the string; clearing `text` as well would free it twice.
    value.Reset(text);
    EXPECT_TRUE(value);
    EXPECT_EQ(value.Get().vt, VT_BSTR);
}

TEST(Unique, FileDescriptorIsClosed)
{
    int raw = open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    { tarn::FileDescriptor held(raw); }
    // F_GETFD fails with -1 on a number that is no longer an open descriptor.
    EXPECT_EQ(fcntl(raw, F_GETFD), -1);
}

TEST(ScopeGuard, UndoesUnlessDismissed)
{
    int undone = 0;
    {
        tarn::ScopeGuard guard([&] { ++undone; });
    }
    {
        tarn::ScopeGuard guard([&] { ++undone; });
        guard.Dismiss();
    }
    EXPECT_EQ(undone, 1);
}

TEST(ScopeGuard, SectionIsLeftAtScopeEnd)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    { auto held = tarn::EnterSection(section); }
    bool free = false;
    // A critical section lets its owning thread enter again, so only another thread can tell that
    // it was left. The join comes before the section is deleted.
    std::thread([&] {
        free = TryEnterCriticalSection(&section);
        if (free) LeaveCriticalSection(&section);
    }).join();
    DeleteCriticalSection(&section);
    EXPECT_TRUE(free);
}
