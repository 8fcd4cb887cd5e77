// VARIANTs through IDispatch::Invoke between real processes: each automation type there and
// back, by value and by reference; what a callee writes to a by-reference argument coming back
// to the caller's variable; and the types that cannot cross, refused in the caller's own proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/posix/com/remote/activator.h"
#include "platform/posix/com/remote/endpoint.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "platform/system.h"
#include "tests/activation/runtime_scope.h"
#include "tests/remote/peer_caller.h"
#include "tests/remote/peer_process.h"
#include "tests/support/counted_object.h"
#include "tests/support/patience.h"

namespace {

using tarn::ComRef;

// Calls an IDispatch object living in a second process and compares what comes back with what was
// sent. The fixture reads the peer's endpoint, obtains a class factory through it and keeps one
// dispatch proxy, which the tests use through Call. SameVariant and SameArray judge the round
// trips and call each other, because a VARIANT can hold an array and an array can hold VARIANTs. A
// test that lends out a CountedObject ends its use by waiting in Released, which serves this
// thread's messages so that the peer's releases can arrive.
std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

bool SameVariant(const VARIANT& a, const VARIANT& b);

bool SameArray(SAFEARRAY* a, SAFEARRAY* b)
{
    // Two null arrays match, but a null array never matches an allocated one, even if that one has
    // no elements.
    if (!a || !b) return a == b;
    VARTYPE at = VT_EMPTY, bt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(a, &at)) || FAILED(SafeArrayGetVartype(b, &bt)) || at != bt) return false;
    if (SafeArrayGetDim(a) != SafeArrayGetDim(b) || a->cbElements != b->cbElements) return false;
    size_t count = 1;
    for (UINT d = 1; d <= SafeArrayGetDim(a); ++d) {
        LONG al, au, bl, bu;
        SafeArrayGetLBound(a, d, &al);
        SafeArrayGetUBound(a, d, &au);
        SafeArrayGetLBound(b, d, &bl);
        SafeArrayGetUBound(b, d, &bu);
        if (al != bl || au != bu) return false;
        // Bounds are inclusive: -2..0 gives 3 elements, and 1..2 by -1..1 gives 2 * 3 = 6. An
        // empty dimension has its upper bound one below its lower, so the product becomes 0 and no
        // element is read.
        count *= (size_t)(au - al + 1);
    }
    for (size_t i = 0; i < count; ++i) {
        const char* x = static_cast<const char*>(a->pvData) + i * a->cbElements;
        const char* y = static_cast<const char*>(b->pvData) + i * b->cbElements;
        // BSTR and VARIANT elements hold pointers that differ between a copy and its source, so
        // they are compared by content. Other elements are compared as raw bytes, which for
        // interfaces means the same pointer.
        if (at == VT_BSTR) {
            if (Text(*(BSTR*)x) != Text(*(BSTR*)y)) return false;
        } else if (at == VT_VARIANT) {
            if (!SameVariant(*(const VARIANT*)x, *(const VARIANT*)y)) return false;
        } else if (std::memcmp(x, y, a->cbElements) != 0) {
            return false;
        }
    }
    return true;
}

bool SameVariant(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) return false;
    // Tested ahead of the switch, whose cases name plain types; an array would otherwise reach the
    // default and be compared by its pointer.
    if (a.vt & VT_ARRAY) return SameArray(a.parray, b.parray);
    switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    // Text turns a null BSTR into an empty string, so nullness is compared separately to tell null
    // from empty.
    case VT_BSTR: return (a.bstrVal == nullptr) == (b.bstrVal == nullptr) && Text(a.bstrVal) == Text(b.bstrVal);
    // The default case would see just Lo64, which shares its place with ullVal, and would miss a
    // changed scale, sign or Hi32.
    case VT_DECIMAL:
        return a.decVal.scale == b.decVal.scale && a.decVal.sign == b.decVal.sign && a.decVal.Hi32 == b.decVal.Hi32 &&
               a.decVal.Lo64 == b.decVal.Lo64;
    // Narrow types compare just the bytes they use, since the rest of the union is not part of the
    // value. Signed and unsigned share a case because equal bits mean equal values; VT_R4 below is
    // matched by its bits as well.
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.uiVal == b.uiVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return a.ulVal == b.ulVal;
    default: return a.ullVal == b.ullVal;  // the 64-bit ones, and interfaces by their pointer
    }
}

// Owns the VARIANTs and arrays a table case is built from.
struct Values {
    std::vector<tarn::Variant> kept;
    VARIANT& Add(VARTYPE vt)
    {
        kept.emplace_back();
        VARIANT* v = kept.back().Receive();
        v->vt = vt;
        return *v;
    }
};

SAFEARRAY* Vector(VARTYPE vt, LONG lower, ULONG count)
{
    SAFEARRAY* array = SafeArrayCreateVector(vt, lower, count);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failed creation the caller therefore goes on with a null pointer.
    EXPECT_NE(nullptr, array);
    return array;
}

class VariantsBetweenProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        std::string endpoint = m_peer.Expect("endpoint");
        ASSERT_FALSE(endpoint.empty());
        // Needed only to create the echo object; the factory reference is dropped when SetUp
        // returns, and m_echo is what the tests keep.
        ComRef<IClassFactory> factory;
        ASSERT_EQ(S_OK, tarn::com::remote::GetRemoteClassObject(endpoint, CLSID_TestEcho, IID_IClassFactory,
                                                               factory.ReceiveVoid()));
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatch, m_echo.ReceiveVoid()));
    }
    void TearDown() override
    {
        // The proxy must go while the runtime is still initialised. Left to the member's
        // destructor, it would be released after CoUninitialize.
        m_echo.Reset();
        CoUninitialize();
    }

    // Passes the arguments in rgvarg order with none named, so parameter p of n sits at index n -
    // 1 - p: of six, the first is arguments[5]. No exception record is requested, which leaves the
    // returned code and argumentError as the signs of failure.
    HRESULT Call(DISPID member, VARIANT* arguments, UINT count, VARIANT* result, UINT* argumentError = nullptr)
    {
        DISPPARAMS params{arguments, nullptr, count, 0};
        return m_echo->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr,
                              argumentError);
    }

    // The other process lets go of its proxies of our object by calls that this thread serves.
    static bool Released(const CountedObject& object)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        for (;;) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            // The count is read after the queue is drained and before the deadline is checked, so
            // a release served in the last round still counts as success.
            if (object.Held() == 0) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Declared before m_peer, whose initialiser takes the folder and store from it; members are
    // destroyed in reverse, so the scope also outlives the peer.
    RuntimeScope m_scope;
    Peer m_peer{m_scope.Folder(), m_scope.Store(), {"serve"}};
    ComRef<IDispatch> m_echo;
};

// Builds one case per type or edge value, then sends each through kEchoEcho by value, by reference
// to its own type, and inside a referenced VARIANT. VT_EMPTY and VT_NULL skip the second way.
TEST_F(VariantsBetweenProcesses, EachTypeComesBackAsItWent)
{
    Values values;
    CountedObject object;
    values.Add(VT_EMPTY);
    values.Add(VT_NULL);
    values.Add(VT_I1).cVal = -5;
    values.Add(VT_UI1).bVal = 250;
    values.Add(VT_I2).iVal = -300;
    values.Add(VT_UI2).uiVal = 60000;
    values.Add(VT_I4).lVal = -70000;
    values.Add(VT_UI4).ulVal = 4000000000u;
    values.Add(VT_INT).intVal = -1;
    values.Add(VT_UINT).uintVal = 7;
    // Both 64-bit values have a low half of zero, so a transfer that kept just 32 bits would
    // return 0 and be noticed.
    values.Add(VT_I8).llVal = -(1LL << 40);
    values.Add(VT_UI8).ullVal = 1ULL << 63;
    values.Add(VT_R4).fltVal = 1.5f;
    values.Add(VT_R8).dblVal = -2.25;
    values.Add(VT_CY).cyVal.int64 = 123456;
    values.Add(VT_DATE).date = 45000.5;
    values.Add(VT_BOOL).boolVal = VARIANT_TRUE;
    values.Add(VT_ERROR).scode = DISP_E_PARAMNOTFOUND;
    values.Add(VT_BSTR).bstrVal = SysAllocString(u"text");
    values.Add(VT_BSTR).bstrVal = nullptr;
    VARIANT& decimal = values.Add(VT_DECIMAL);
    decimal.decVal.scale = 4;
    decimal.decVal.sign = DECIMAL_NEG;
    decimal.decVal.Hi32 = 0x12345678;
    decimal.decVal.Lo64 = 0x9ABCDEF012345678ULL;
    decimal.vt = VT_DECIMAL;
    // The VARIANT below owns a reference of its own, which is given back when the kept values are
    // cleared at the end.
    object.AddRef();
    values.Add(VT_UNKNOWN).punkVal = &object;  // comes back home as itself
    values.Add(VT_DISPATCH).pdispVal = nullptr;

    // Bounds -2..0 holding 0, 11 and 22; the negative lower bound shows whether bounds travel with
    // the data or are reset.
    SAFEARRAY* numbers = Vector(VT_I4, -2, 3);
    for (LONG i = 0; i < 3; ++i) static_cast<LONG*>(numbers->pvData)[i] = i * 11;
    values.Add(VT_ARRAY | VT_I4).parray = numbers;
    // The second element stays null, as the array is created zeroed.
    SAFEARRAY* texts = Vector(VT_BSTR, 0, 2);
    static_cast<BSTR*>(texts->pvData)[0] = SysAllocString(u"one");
    values.Add(VT_ARRAY | VT_BSTR).parray = texts;
    // Each bound is a count followed by a lower bound: 2 elements from 1 and 3 from -1, so 6 bytes
    // with the values 200 to 205.
    SAFEARRAYBOUND grid[] = {{2, 1}, {3, -1}};
    SAFEARRAY* bytes = SafeArrayCreate(VT_UI1, 2, grid);
    ASSERT_NE(nullptr, bytes);
    for (int i = 0; i < 6; ++i) static_cast<BYTE*>(bytes->pvData)[i] = (BYTE)(200 + i);
    values.Add(VT_ARRAY | VT_UI1).parray = bytes;
    SAFEARRAY* decimals = Vector(VT_DECIMAL, 0, 1);
    static_cast<DECIMAL*>(decimals->pvData)[0] = decimal.decVal;
    values.Add(VT_ARRAY | VT_DECIMAL).parray = decimals;
    SAFEARRAY* mixed = Vector(VT_VARIANT, 0, 3);
    VARIANT* items = static_cast<VARIANT*>(mixed->pvData);
    items[0].vt = VT_I4;
    items[0].lVal = 42;
    items[1].vt = VT_BSTR;
    items[1].bstrVal = SysAllocString(u"inside");
    items[2].vt = VT_ARRAY | VT_I4;
    // A copy, because `numbers` already belongs to another kept VARIANT and sharing it would
    // destroy the array twice. It also puts an array inside a VARIANT inside an array.
    SafeArrayCopy(numbers, &items[2].parray);
    values.Add(VT_ARRAY | VT_VARIANT).parray = mixed;
    values.Add(VT_ARRAY | VT_I4).parray = nullptr;
    values.Add(VT_ARRAY | VT_UNKNOWN).parray = Vector(VT_UNKNOWN, 0, 2);

    for (auto& kept : values.kept) {
        const VARIANT& sent = kept.Get();
        SCOPED_TRACE(testing::Message() << "vt " << sent.vt);
        // By value, and by reference: the callee sees the value behind the reference.
        VARIANT byValue = sent;
        tarn::Variant result;
        ASSERT_EQ(S_OK, Call(kEchoEcho, &byValue, 1, result.Receive()));
        EXPECT_TRUE(SameVariant(sent, result.Get()));
        VARIANT copy;
        VariantInit(&copy);
        // An owned copy for the by-reference calls to write into, so `sent` stays intact for
        // comparison. It is cleared at the end of the round, unlike byValue, which merely borrows
        // the pointers in `sent`.
        ASSERT_EQ(S_OK, VariantCopy(&copy, &sent));
        VARIANT reference;
        reference.vt = VT_BYREF | sent.vt;
        // A DECIMAL starts at the beginning of the VARIANT and overlaps vt, while the other values
        // start at the union member after it, so the two need different addresses.
        reference.byref = sent.vt == VT_DECIMAL ? (void*)&copy.decVal : (void*)&copy.llVal;
        // These two have no data to point at, and VT_BYREF | VT_EMPTY is a refused type; by
        // reference they travel only inside a VARIANT, as below.
        if (sent.vt != VT_EMPTY && sent.vt != VT_NULL) {
            ASSERT_EQ(S_OK, Call(kEchoEcho, &reference, 1, result.Receive()));
            EXPECT_TRUE(SameVariant(sent, result.Get()));
            EXPECT_TRUE(SameVariant(sent, copy)) << "the caller's variable, written back unchanged";
        }
        VARIANT wrapped;
        wrapped.vt = VT_BYREF | VT_VARIANT;
        wrapped.pvarVal = &copy;
        ASSERT_EQ(S_OK, Call(kEchoEcho, &wrapped, 1, result.Receive()));
        EXPECT_TRUE(SameVariant(sent, result.Get()));
        VariantClear(&copy);
    }
    // Drops the test's own reference first, since Released waits for the count to reach 0.
    values.kept.clear();
    EXPECT_TRUE(Released(object));
}

// Sends six by-reference arguments in one call, and each must come back changed in its own way: a
// new number, a longer string, another object, a larger array, a different VARIANT type and a new
// sign.
TEST_F(VariantsBetweenProcesses, WhatTheCalleeWritesBackReachesTheCallersVariables)
{
    CountedObject object;
    LONG number = 41;
    BSTR text = SysAllocString(u"note");
    // This reference belongs to `held`. Once another pointer has been written there, it is
    // released on the caller's behalf, so the test never releases `object` itself.
    object.AddRef();
    IUnknown* held = &object;
    SAFEARRAY* array = Vector(VT_I4, 1, 2);
    static_cast<LONG*>(array->pvData)[0] = 5;
    static_cast<LONG*>(array->pvData)[1] = 6;
    VARIANT inner;
    inner.vt = VT_I4;
    inner.lVal = 3;
    DECIMAL decimal{};
    decimal.scale = 1;
    decimal.Lo64 = 15;

    // rgvarg in reverse order, as a caller lays out its arguments.
    VARIANT arguments[6];
    arguments[5].vt = VT_BYREF | VT_I4;
    arguments[5].plVal = &number;
    arguments[4].vt = VT_BYREF | VT_BSTR;
    arguments[4].pbstrVal = &text;
    arguments[3].vt = VT_BYREF | VT_UNKNOWN;
    arguments[3].ppunkVal = &held;
    arguments[2].vt = VT_BYREF | VT_ARRAY | VT_I4;
    arguments[2].pparray = &array;
    arguments[1].vt = VT_BYREF | VT_VARIANT;
    arguments[1].pvarVal = &inner;
    arguments[0].vt = VT_BYREF | VT_DECIMAL;
    arguments[0].pdecVal = &decimal;
    tarn::Variant result;
    ASSERT_EQ(S_OK, Call(kEchoWriteBack, arguments, 6, result.Receive()));
    EXPECT_EQ(6, result.Get().lVal);

    EXPECT_EQ(42, number);
    EXPECT_EQ(u"note!", Text(text));
    // The caller's object was replaced by the callee's, and the runtime let go of the caller's.
    EXPECT_NE(static_cast<IUnknown*>(&object), held);
    // A proxy manager with an endpoint shows that `held` now points to an object reached remotely
    // rather than to a local one.
    auto* manager = tarn::com::ProxyManager::FromPointer(held);
    ASSERT_NE(nullptr, manager);
    EXPECT_FALSE(manager->Endpoint().empty());
    manager->Release();
    EXPECT_TRUE(Released(object));
    LONG upper = 0;
    ASSERT_EQ(S_OK, SafeArrayGetUBound(array, 1, &upper));
    // The array left with bounds 1..2 and returns with 1..3, so the variable must receive a
    // resized array, not just new element values. Index 2 of pvData is the element at bound 3.
    EXPECT_EQ(3, upper);
    EXPECT_EQ(2, static_cast<LONG*>(array->pvData)[2]);
    // Sent as VT_I4 holding 3: a referenced VARIANT may change its type as well as its value.
    EXPECT_EQ(VT_BSTR, inner.vt);
    EXPECT_EQ(u"written", Text(inner.bstrVal));
    EXPECT_EQ(DECIMAL_NEG, decimal.sign);
    EXPECT_EQ(15u, decimal.Lo64);

    // The variables own whatever was written back, so the caller frees the new contents, not those
    // it sent.
    held->Release();
    SysFreeString(text);
    SafeArrayDestroy(array);
    VariantClear(&inner);
}

// Refused before anything is sent; the index is the argument's own in rgvarg.
TEST_F(VariantsBetweenProcesses, TypesThatCannotCrossAreRefusedAtTheCaller)
{
    const VARTYPE refused[] = {VT_PTR, VT_INT_PTR, VT_UINT_PTR, VT_VOID, VT_CARRAY, VT_USERDEFINED, VT_LPSTR,
                               VT_LPWSTR, VT_RECORD, VT_ARRAY | VT_RECORD, VT_ARRAY | VT_EMPTY,
                               VT_BYREF | VT_PTR, VT_BYREF | VT_EMPTY, VT_RESERVED | VT_I4, VT_VECTOR | VT_I4};
    LONG target = 0;
    for (VARTYPE vt : refused) {
        SCOPED_TRACE(testing::Message() << "vt " << vt);
        VARIANT arguments[3];
        for (VARIANT& a : arguments) {
            a.vt = VT_I4;
            a.lVal = 1;
        }
        // The bad argument sits between two good ones, so a reported index of 1 cannot be confused
        // with the first or last position.
        arguments[1].vt = vt;
        // A real address, so the refusal has to rest on the type and not on a null pointer.
        arguments[1].byref = &target;
        // 99 is no index of this call, so the check below passes only if the proxy filled in the
        // position.
        UINT argumentError = 99;
        tarn::Variant result;
        EXPECT_EQ(DISP_E_BADVARTYPE, Call(kEchoEcho, arguments, 3, result.Receive(), &argumentError));
        EXPECT_EQ(1u, argumentError);
    }
    // A by-reference VARIANT that itself holds a reference, and a reference to nothing.
    VARIANT nested;
    nested.vt = VT_BYREF | VT_I4;
    nested.plVal = &target;
    VARIANT arguments[2];
    arguments[1].vt = VT_I4;
    arguments[1].lVal = 0;
    arguments[0].vt = VT_BYREF | VT_VARIANT;
    arguments[0].pvarVal = &nested;
    UINT argumentError = 99;
    EXPECT_EQ(DISP_E_BADVARTYPE, Call(kEchoEcho, arguments, 2, nullptr, &argumentError));
    EXPECT_EQ(0u, argumentError);
    // The type is allowed here and only the address is missing, hence E_INVALIDARG instead of
    // DISP_E_BADVARTYPE.
    arguments[0].vt = VT_BYREF | VT_BSTR;
    arguments[0].pbstrVal = nullptr;
    EXPECT_EQ(E_INVALIDARG, Call(kEchoEcho, arguments, 2, nullptr, &argumentError));
    EXPECT_EQ(0u, argumentError);
}

}  // namespace
