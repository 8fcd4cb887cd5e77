/*
 * Exercises the BSTR, VARIANT and error info calls from the caller's side, checking results,
 * ownership and what each call leaves behind on failure. Strings under test sit in a guard that
 * frees them and are compared as whole counted texts. The variant tests follow reference counts
 * and string pointers through copy, clear and conversion. The error info tests first fill one
 * object through its builder interface and read it back, then use the object slot of the current
 * thread, which has to be emptied first because it outlives a single test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/base/faults.h"
#include "platform/system.h"
#include "tests/support/counted_object.h"

namespace {

// Takes the length from SysStringLen, not from the first NUL, so embedded NULs take part in
// comparisons. Null gives the empty text, so a test that must tell null from empty compares the
// pointer itself.
std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// Frees a BSTR however the test ends.
struct Bstr {
    // SysReAllocString and the error info getters write here through its address, so the
    // destructor frees whatever string is current at the end.
    BSTR value = nullptr;
    // Null is allowed, so a guard that was never filled needs no check. A copy of the guard would
    // free the same string a second time.
    ~Bstr() { SysFreeString(value); }
};

}  // namespace

TEST(Bstr, CarriesItsLengthBeforeTheTextAndANulAfterIt)
{
    // The length is passed explicitly because the literal has a NUL in the middle: five units, not
    // two.
    Bstr text{SysAllocStringLen(u"ab\0cd", 5)};
    ASSERT_NE(text.value, nullptr);
    EXPECT_EQ(SysStringLen(text.value), 5u);
    EXPECT_EQ(SysStringByteLen(text.value), 10u);
    uint32_t prefix;
    // The four bytes before the text hold its size in bytes without the final NUL, here 5 units of
    // 2 bytes, so 10. They are copied out with memcpy to avoid reading them through a pointer of
    // another type.
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(text.value) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(text.value[5], u'\0');
    EXPECT_EQ(Text(text.value), std::u16string(u"ab\0cd", 5));

    // An odd byte count is kept as it is: 3 bytes, which make 3 / 2 = 1 whole unit. The fourth
    // byte compared below belongs to the terminator.
    Bstr bytes{SysAllocStringByteLen("abc", 3)};
    EXPECT_EQ(SysStringByteLen(bytes.value), 3u);
    EXPECT_EQ(SysStringLen(bytes.value), 1u);
    EXPECT_EQ(std::memcmp(bytes.value, "abc\0", 4), 0);

    // With no source text the string still gets its full length, here three zero units. A null
    // source without a length gives no string at all.
    Bstr blank{SysAllocStringLen(nullptr, 3)};
    EXPECT_EQ(Text(blank.value), std::u16string(3, u'\0'));
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ReAllocReplacesEvenFromItsOwnText)
{
    Bstr text{SysAllocString(u"hello world")};
    // The new text lies inside the old string, 6 units in, so the copy must be made before the old
    // block is freed.
    ASSERT_TRUE(SysReAllocString(&text.value, text.value + 6));
    EXPECT_EQ(Text(text.value), u"world");
    // Shortening from its own start: the first 3 units of "world" leave "wor".
    ASSERT_TRUE(SysReAllocStringLen(&text.value, text.value, 3));
    EXPECT_EQ(Text(text.value), u"wor");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, PlannedAllocationFailuresGiveNullAndKeepTheOldText)
{
    tarn::faults::Scope scope;
    using tarn::faults::Point;
    // Pairs each fault point with a call of the same service. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Case {
        Point service;
        BSTR (*make)();
    } cases[] = {
        {Point::SysAllocString, [] { return SysAllocString(u"x"); }},
        {Point::SysAllocStringLen, [] { return SysAllocStringLen(u"x", 1); }},
        {Point::SysAllocStringByteLen, [] { return SysAllocStringByteLen("x", 1); }},
    };
    for (const Case& c : cases) {
        // Armed immediately before the call, so that the failure is met by this service and not by
        // a later one in the table.
        tarn::faults::FailNext(c.service, 0);
        EXPECT_EQ(c.make(), nullptr) << tarn::faults::Name(c.service);
    }
    // Allocated before the failure is armed, so there is an old text that the failed call must
    // leave in place.
    Bstr text{SysAllocString(u"old")};
    tarn::faults::FailNext(tarn::faults::Point::SysReAllocString, 0);
    EXPECT_FALSE(SysReAllocString(&text.value, u"new"));
    EXPECT_EQ(Text(text.value), u"old");
}

TEST(Variant, CopyAndClearOwnTextAndReferences)
{
    // Lives on the stack and keeps one reference for the test itself, so the count must be back at
    // 1 when both variants have let go.
    CountedObject object;
    VARIANT source, copy;
    VariantInit(&source);
    VariantInit(&copy);
    source.vt = VT_UNKNOWN;
    source.punkVal = &object;
    // Storing the pointer by hand counts nothing. This reference belongs to source and is given
    // back by its VariantClear; the copy then adds its own: 1 + 1 + 1 = 3.
    object.AddRef();
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(object.references, 3u);
    // Copying over a variant clears what it held first.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"abc");
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_EQ(object.references, 2u);
    // The copy has a string of its own. Were the pointers equal, the two clears below would free
    // one block twice.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(Text(copy.bstrVal), u"abc");
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(object.references, 1u);

    // A vector of VT_I4 is outside the supported types, so both clearing it and copying from it
    // are refused.
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = VT_VECTOR | VT_I4;
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
}

TEST(Variant, ChangeTypeConvertsTheSubset)
{
    // One conversion: the input is number or text depending on from, and the outcome is a result
    // with either a number or a text. Booleans travel in number as VARIANT_TRUE, which is -1 and
    // explains the text "-1" when VARIANT_ALPHABOOL is not given.
    struct Case {
        VARTYPE from;
        long long number;
        const char16_t* text;
        USHORT flags;
        VARTYPE to;
        HRESULT result;
        long long expectedNumber;
        const char16_t* expectedText;
    } cases[] = {
        {VT_I4, 42, nullptr, 0, VT_BSTR, S_OK, 0, u"42"},
        {VT_I2, -7, nullptr, 0, VT_I4, S_OK, -7, nullptr},
        {VT_I4, 70000, nullptr, 0, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {VT_I4, -1, nullptr, 0, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
        {VT_UI4, 0xFFFFFFFF, nullptr, 0, VT_BSTR, S_OK, 0, u"4294967295"},
        {VT_BSTR, 0, u" 123 ", 0, VT_UI4, S_OK, 123, nullptr},
        {VT_BSTR, 0, u"-2147483648", 0, VT_I4, S_OK, -2147483648LL, nullptr},
        {VT_BSTR, 0, u"4294967296", 0, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
        {VT_BSTR, 0, u"12a", 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_BSTR, 0, u"", 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_BSTR, 0, u"TRUE", 0, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_BOOL, VARIANT_TRUE, nullptr, VARIANT_ALPHABOOL, VT_BSTR, S_OK, 0, u"True"},
        {VT_BOOL, VARIANT_TRUE, nullptr, 0, VT_BSTR, S_OK, 0, u"-1"},
        {VT_I4, 5, nullptr, 0, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        {VT_EMPTY, 0, nullptr, 0, VT_I4, S_OK, 0, nullptr},
        {VT_EMPTY, 0, nullptr, 0, VT_BSTR, S_OK, 0, u""},
        {VT_NULL, 0, nullptr, 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {VT_I4, 1, nullptr, 0, VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0, nullptr},
    };
    // For example 70000 does not fit the 32767 of a VT_I2, so the call gives DISP_E_OVERFLOW and
    // the result stays VT_EMPTY. The text " 123 " loses its blanks and becomes 123, while "12a"
    // and the empty text are type mismatches.
    for (const Case& c : cases) {
        VARIANT source, result;
        VariantInit(&source);
        VariantInit(&result);
        source.vt = c.from;
        // Each type has its own union member to fill. VT_EMPTY and VT_NULL fall to the last
        // branch, where the stored 0 carries no meaning.
        if (c.from == VT_BSTR) {
            source.bstrVal = SysAllocString(c.text);
        } else if (c.from == VT_BOOL) {
            source.boolVal = (VARIANT_BOOL)c.number;
        } else if (c.from == VT_UI4) {
            source.ulVal = (ULONG)c.number;
        } else if (c.from == VT_I2) {
            source.iVal = (SHORT)c.number;
        } else {
            source.lVal = (LONG)c.number;
        }
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " " << c.number);
        ASSERT_EQ(VariantChangeType(&result, &source, c.flags, c.to), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(result.vt, c.to);
            if (c.expectedText) {
                EXPECT_EQ(Text(result.bstrVal), c.expectedText);
            }
            // Widened to long long so that a VT_UI4 of 4294967295 is not taken for -1. For a text
            // result the expected number is compared with itself, and the text check above
            // decides.
            long long number = c.to == VT_I4 ? result.lVal : c.to == VT_UI4 ? (long long)result.ulVal
                             : c.to == VT_BOOL ? result.boolVal : c.expectedNumber;
            EXPECT_EQ(number, c.expectedNumber);
        } else {
            EXPECT_EQ(result.vt, VT_EMPTY);
        }
        VariantClear(&result);
        VariantClear(&source);
    }
}

TEST(Variant, ChangeTypeReadsThroughReferencesInPlace)
{
    LONG number = 17;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = &number;
    // Source and destination are the same variant, so the 17 must be read through plVal before the
    // variant is overwritten with the new string. The referenced LONG stays the test's own.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Text(v.bstrVal), u"17");
    VariantClear(&v);
}

TEST(ErrorInfo, BuilderAnswersAsTheErrorObjectWithWhatWasSet)
{
    ICreateErrorInfo* builder = nullptr;
    ASSERT_EQ(CreateErrorInfo(&builder), S_OK);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(builder->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);

    // A field that was never set reads as success with a null string, not as an error.
    Bstr unset;
    EXPECT_EQ(info->GetSource(&unset.value), S_OK);
    EXPECT_EQ(unset.value, nullptr);

    builder->SetGUID(IID_IDispatch);
    builder->SetSource(const_cast<LPOLESTR>(u"ILaunch"));
    builder->SetDescription(const_cast<LPOLESTR>(u"Failed to load Orvane"));
    builder->SetHelpFile(const_cast<LPOLESTR>(u"help.chm"));
    builder->SetHelpContext(12);
    // Gives back only the builder's reference. The object lives on through info, and the values
    // set above must still be readable.
    builder->Release();

    GUID guid;
    // Each getter hands out a string that the caller has to free, hence one guard per field.
    Bstr source, description, helpFile;
    DWORD context = 0;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_TRUE(guid == IID_IDispatch);
    EXPECT_EQ(info->GetSource(&source.value), S_OK);
    EXPECT_EQ(Text(source.value), u"ILaunch");
    EXPECT_EQ(info->GetDescription(&description.value), S_OK);
    EXPECT_EQ(Text(description.value), u"Failed to load Orvane");
    EXPECT_EQ(info->GetHelpFile(&helpFile.value), S_OK);
    EXPECT_EQ(Text(helpFile.value), u"help.chm");
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 12u);
    EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);

    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    info->QueryInterface(IID_ICreateErrorInfo, reinterpret_cast<void**>(&b));
    // Asking any interface for IUnknown must lead to one identity pointer. b really holds an
    // ICreateErrorInfo pointer, so it is cast back to that before being viewed as IUnknown.
    EXPECT_EQ(a, static_cast<IUnknown*>(reinterpret_cast<ICreateErrorInfo*>(b)));
    a->Release();
    b->Release();
    info->Release();
}

TEST(ErrorInfo, ThreadObjectIsHandedOverOnceAndReplacedWithARelease)
{
    // Starts as a non-null value so that a call which forgot to write null would show.
    IErrorInfo* out = reinterpret_cast<IErrorInfo*>(1);
    // Takes and releases whatever an earlier test left on this thread; only then is S_FALSE
    // certain below.
    GetErrorInfo(0, &out);
    if (out) out->Release();
    EXPECT_EQ(GetErrorInfo(0, &out), S_FALSE);
    EXPECT_EQ(out, nullptr);

    // Release only counts and never deletes, so the objects can live on the stack and be inspected
    // after their last outside reference is gone.
    struct Counted : IErrorInfo {
        ULONG references = 1;
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++references; }
        ULONG Release() override { return --references; }
        HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
        HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
        HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
        HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
        HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    } first, second;
    EXPECT_EQ(SetErrorInfo(0, &first), S_OK);
    // The thread's slot holds a reference of its own next to the test's: 1 + 1 = 2. Setting
    // another object gives it back.
    EXPECT_EQ(first.references, 2u);
    EXPECT_EQ(SetErrorInfo(0, &second), S_OK);
    EXPECT_EQ(first.references, 1u);
    // A nonzero first argument is refused and leaves the slot alone, as the next call still finds
    // second.
    EXPECT_EQ(SetErrorInfo(1, &first), E_INVALIDARG);

    EXPECT_EQ(GetErrorInfo(0, &out), S_OK);
    EXPECT_EQ(out, &second);
    EXPECT_EQ(second.references, 2u);  // the reference moved to the caller
    out->Release();
    EXPECT_EQ(GetErrorInfo(0, &out), S_FALSE);

    SetErrorInfo(0, &first);
    // Setting null empties the slot and releases what it held.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(first.references, 1u);
    EXPECT_EQ(GetErrorInfo(0, &out), S_FALSE);
}

TEST(ErrorInfo, PlannedFailureOfCreateErrorInfo)
{
    tarn::faults::Scope scope;
    // The second argument is the result that the failing call gives back.
    tarn::faults::FailNext(tarn::faults::Point::CreateErrorInfo, (uint32_t)E_OUTOFMEMORY);
    // Non-null at first, to show that the failing call itself writes null.
    ICreateErrorInfo* builder = reinterpret_cast<ICreateErrorInfo*>(1);
    EXPECT_EQ(CreateErrorInfo(&builder), E_OUTOFMEMORY);
    EXPECT_EQ(builder, nullptr);
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}
