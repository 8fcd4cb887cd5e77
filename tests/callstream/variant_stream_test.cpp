/*
 * Feeds hand-made VARIANT streams to CallReader and unsendable VARIANTs to CallWriter, and checks
 * the error each one gives. The reader must treat its input as coming from another process, so the
 * bad streams claim sizes, nestings and types that their bytes do not support. The writer's cases
 * are values of the local caller, and their errors tell a type that cannot travel from a missing
 * pointer. One stream at the deepest permitted nesting is read successfully, to fix the limit from
 * both sides.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/posix/com/remote/marshal.h"
#include "platform/system.h"

namespace {

using tarn::com::CallReader;
using tarn::com::CallWriter;
using tarn::com::Side;

struct Words {
    std::vector<uint8_t> bytes;
    // Appends the value in the machine's own byte order and returns the stream, so that calls can
    // be chained.
    Words& U32(uint32_t value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
        return *this;
    }
};

// VARIANTs as another process might send them: each is refused as bad data, and no size in them
// is allocated before it is checked against what the stream still holds.
TEST(VariantStream, BadValuesAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* what;
        Words stream;
        bool referenceAllowed = false;
    };
    // Each level is an array of one dimension with one element from lower bound 0, and that
    // element is the next VARIANT. The innermost is a VT_I4 of 1, so nested(2) is two array
    // headers of five words and two final words.
    auto nested = [](int depth) {
        Words w;
        for (int i = 0; i < depth; ++i) w.U32(VT_ARRAY | VT_VARIANT).U32(1).U32(1).U32(1).U32(0);
        return w.U32(VT_I4).U32(1);
    };
    // An array gives its number of dimensions, then an element count and a lower bound for each.
    // Two counts of 0xFFFFFFFF still multiply within 64 bits; the third overflows. In a DECIMAL
    // word the scale is the low byte and the sign the next, where only 0 and 0x80 are valid, so 1
    // << 8 is refused. The values 0x100 and 0x10003 would look valid if they were cut to their
    // field's width first.
    std::vector<Case> cases = {
        {"more elements than bytes", Words().U32(VT_ARRAY | VT_I4).U32(1).U32(1).U32(0xFFFFFFFF).U32(0)},
        {"dimensions whose product overflows",
         Words().U32(VT_ARRAY | VT_UI1).U32(1).U32(3).U32(0xFFFFFFFF).U32(0).U32(0xFFFFFFFF).U32(0).U32(0xFFFFFFFF).U32(0)},
        {"more dimensions than bytes", Words().U32(VT_ARRAY | VT_I4).U32(1).U32(0xFFFF)},
        {"no dimensions", Words().U32(VT_ARRAY | VT_I4).U32(1).U32(0)},
        {"text elements without their bytes", Words().U32(VT_ARRAY | VT_BSTR).U32(1).U32(1).U32(1000).U32(0).U32(0)},
        {"an array of a type that cannot be an element", Words().U32(VT_ARRAY | VT_EMPTY).U32(0)},
        {"arrays nested too deep", nested(17)},
        {"a reference where none may be", Words().U32(VT_BYREF | VT_I4).U32(5)},
        {"a reference to a reference", Words().U32(VT_BYREF | VT_VARIANT).U32(VT_BYREF | VT_I4).U32(1), true},
        {"a reference to nothing", Words().U32(VT_BYREF | VT_EMPTY), true},
        {"a byte that does not fit", Words().U32(VT_UI1).U32(0x100)},
        {"a DECIMAL scaled past 28", Words().U32(VT_DECIMAL).U32(29).U32(0).U32(0).U32(0)},
        {"a DECIMAL with an odd sign", Words().U32(VT_DECIMAL).U32(1 << 8).U32(0).U32(0).U32(0)},
        {"a type past 16 bits", Words().U32(0x10003).U32(1)},
        {"a pointer type", Words().U32(VT_PTR).U32(1)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallReader in(c.stream.bytes, Side::Callee, 0);
        VARIANT value, referenced;
        // The second VARIANT receives what a reference points to; passing null says that no
        // reference is allowed here.
        EXPECT_EQ(RPC_E_INVALID_DATA, in.Variant(&value, c.referenceAllowed ? &referenced : nullptr));
        // `value` was not initialised, so the reader must have set it to empty even though it
        // failed.
        EXPECT_EQ(VT_EMPTY, value.vt);
    }
    // Arrays nested as deep as a writer may nest them still arrive.
    Words deepest = nested(16);
    CallReader in(deepest.bytes, Side::Callee, 0);
    VARIANT value;
    ASSERT_EQ(S_OK, in.Variant(&value));
    EXPECT_EQ(VT_ARRAY | VT_VARIANT, value.vt);
    // Clearing the outer array frees the arrays inside it, level by level.
    VariantClear(&value);
}

// What the writer refuses to send, the caller learns before anything leaves.
TEST(VariantStream, ValuesThatCannotCrossAreRefusedByTheWriter)
{
    // A valid address, so that cases using it are refused for their type and not for their
    // pointer.
    LONG number = 0;
    // The same VT_BYREF | VT_I4 gives two errors: with references disallowed the type is at fault,
    // with them allowed the null pointer is.
    struct Case {
        VARTYPE vt;
        void* pointer;
        bool byReference;
        HRESULT expected;
    } const cases[] = {
        {VT_BYREF | VT_I4, &number, false, DISP_E_BADVARTYPE},  // references only where a call allows them
        {VT_BYREF | VT_I4, nullptr, true, E_INVALIDARG},
        {VT_RECORD, &number, true, DISP_E_BADVARTYPE},
        {VT_LPWSTR, &number, true, DISP_E_BADVARTYPE},
        {VT_ARRAY | VT_VOID, nullptr, true, DISP_E_BADVARTYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vt " << c.vt);
        std::vector<uint8_t> bytes;
        CallWriter out(&bytes, Side::Caller, 0);
        VARIANT value;
        VariantInit(&value);
        value.vt = c.vt;
        // The pointer members of a VARIANT share storage, so this one assignment also sets the
        // array pointer.
        value.byref = c.pointer;
        EXPECT_EQ(c.expected, out.Variant(value, c.byReference));
    }
}

}  // namespace
