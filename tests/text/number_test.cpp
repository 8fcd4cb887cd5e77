/*
 * Table-driven checks of VarUI4FromStr: text goes in with locale and flags at zero, and both the
 * HRESULT and the output value are compared, so a refusal must also leave the output alone.
 */
#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

// Malformed text outranks overflow: 99999999999x is a type mismatch although its digits alone
// would overflow. A minus sign parses, so -0 gives 0 while -1 is out of range.
TEST(VarUI4FromStr, TakesUnsignedDecimalAndRefusesTheRest)
{
    struct Case {
        const char16_t* text;
        HRESULT result;
        ULONG value;
    } cases[] = {
        {u"0", S_OK, 0},
        {u"42", S_OK, 42},
        {u"4294967295", S_OK, 4294967295u},
        {u"0004294967295", S_OK, 4294967295u},
        {u"  17\t", S_OK, 17},
        {u"+8", S_OK, 8},
        {u"-0", S_OK, 0},
        {u"4294967296", DISP_E_OVERFLOW, 99},
        {u"99999999999999999999999", DISP_E_OVERFLOW, 99},
        {u"-1", DISP_E_OVERFLOW, 99},
        {u"", DISP_E_TYPEMISMATCH, 99},
        {u"   ", DISP_E_TYPEMISMATCH, 99},
        {u"abc", DISP_E_TYPEMISMATCH, 99},
        {u"12abc", DISP_E_TYPEMISMATCH, 99},
        {u"1 2", DISP_E_TYPEMISMATCH, 99},
        {u"0x10", DISP_E_TYPEMISMATCH, 99},
        {u"1.5", DISP_E_TYPEMISMATCH, 99},
        {u"+", DISP_E_TYPEMISMATCH, 99},
        {u"99999999999x", DISP_E_TYPEMISMATCH, 99},
        {u"\uFF11", DISP_E_TYPEMISMATCH, 99},
    };
    for (const Case& c : cases) {
        // No accepted row yields 99, so finding it afterwards means nothing was written.
        ULONG value = 99;
        EXPECT_EQ(VarUI4FromStr(c.text, 0, 0, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(VarUI4FromStr, RefusesNullPointers)
{
    ULONG value = 0;
    EXPECT_EQ(VarUI4FromStr(nullptr, 0, 0, &value), E_INVALIDARG);
    EXPECT_EQ(VarUI4FromStr(u"1", 0, 0, nullptr), E_POINTER);
}

}  // namespace
