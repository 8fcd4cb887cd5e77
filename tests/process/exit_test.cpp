/*
 * Checks how a result becomes a process exit status and that the instance handle stays the same.
 */
#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

TEST(ExitStatus, KeepsLowByteAndNeverTurnsFailureIntoSuccess)
{
    struct Case {
        uint32_t result;
        int status;
    } cases[] = {
        {0x00000000, 0},   {0x00000001, 1},   {0x0000002A, 42},  {0x00000100, 1},
        {0x80070005, 5},   {0x80004005, 5},   {0x8000FFFF, 255}, {0x80020009, 9},
        {0x80070100, 1},   {0x800A0000, 1},   {0x80040154, 0x54},
    };
    // 0x80070005 keeps its low byte 5. The low byte of 0x80070100 is 0, which would read as
    // success, so it becomes 1.
    for (const Case& c : cases)
        EXPECT_EQ(tarn::ExitStatusFromResult(static_cast<HRESULT>(c.result)), c.status) << std::hex << c.result;
}

TEST(ExecutableInstance, IsOneFixedHandle)
{
    EXPECT_NE(tarn::ExecutableInstance(), nullptr);
    EXPECT_EQ(tarn::ExecutableInstance(), tarn::ExecutableInstance());
}

}  // namespace
