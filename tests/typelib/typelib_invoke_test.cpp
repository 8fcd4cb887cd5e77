// ITypeInfo::Invoke reaches the object's own methods through its table, with DISPPARAMS bound
// and converted the Automation way.
#include <vector>

#include "TypeLibTest.h"
#include "launch/Identifiers.h"

namespace {

const IID IID_ISample = {0x5B0C7E52, 0x3D1A, 0x4C8E, {0x9E, 0x61, 0x0F, 0x2A, 0x7B, 0x4C, 0x9D, 0x31}};

// A plain counted object to store and pass around.
class Thing final : public IUnknown {
public:
    // Only IUnknown is answered, and success adds the reference the caller then owns.
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        *object = riid == IID_IUnknown ? this : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Only counts and never deletes: the object is a fixture member, and tests read refs after
    // releases.
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

// IDispatch's slots, which these tests never call.
template <typename Interface>
class Dispatchable : public Interface {
public:
    // Refuses every interface, IUnknown included, and clears the output as COM requires.
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers instead of a count, since the test fixture owns the object and no reference
    // keeps it alive.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// The declaration order is the contract. Invoke finds a method by the slot offset in the library,
// so the getter must be slot 7, right behind the seven IDispatch slots, and the setter slot 8.
// Swapping them would call the wrong method with the wrong arguments.
struct ILaunchTable : IDispatch {
    virtual HRESULT get_Launcher(IUnknown** value) = 0;
    virtual HRESULT put_Launcher(IUnknown* value) = 0;
};

// Leaves an error object on the calling thread and returns the failure it was given, so a method
// can report and return in one statement. If no error object can be created, E_FAIL comes back
// instead.
HRESULT ReportError(const char16_t* description, HRESULT failure)
{
    ComRef<ICreateErrorInfo> builder;
    ComRef<IErrorInfo> error;
    if (FAILED(CreateErrorInfo(builder.Receive()))) return E_FAIL;
    builder->SetDescription(const_cast<LPOLESTR>(description));
    builder->SetSource(const_cast<LPOLESTR>(u"ILaunch"));
    // The builder only writes the fields; SetErrorInfo needs the reading interface of the same
    // object.
    builder->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(error.Receive()));
    // The thread keeps its own reference, so both local ones can go when the function returns.
    SetErrorInfo(0, error.Get());
    return failure;
}

// Stands in for the real object behind ILaunch. It holds at most one counted reference, and an
// empty one makes the getter fail with an error object.
class FakeLaunch final : public Dispatchable<ILaunchTable> {
public:
    ~FakeLaunch()
    {
        if (stored) stored->Release();
    }
    HRESULT get_Launcher(IUnknown** value) override
    {
        if (!stored) return ReportError(u"Failed to load Orvane", (HRESULT)0x800A0001);
        // The caller receives a reference of its own, in addition to the stored one.
        stored->AddRef();
        *value = stored;
        return S_OK;
    }
    HRESULT put_Launcher(IUnknown* value) override
    {
        // Adds before it releases, so storing the object already held cannot drop its count to
        // zero in between. Null is accepted and just empties the store.
        if (value) value->AddRef();
        if (stored) stored->Release();
        stored = value;
        return S_OK;
    }
    IUnknown* stored = nullptr;
};

// Slots 7 to 12 in this order, matching the sample library. The tests reach them by member id: Mix
// 1, Echo 2, both Any accessors 3, Twice 4 and Fail 5.
struct ISampleTable : IDispatch {
    virtual HRESULT Mix(LONG a, ULONG b, BSTR text, VARIANT_BOOL flag, VARIANT any, IUnknown* object, LONG* sum) = 0;
    virtual HRESULT Echo(BSTR text, BSTR* copy) = 0;
    virtual HRESULT get_Any(VARIANT* value) = 0;
    virtual HRESULT put_Any(VARIANT value) = 0;
    virtual HRESULT Twice(LONG* value) = 0;
    virtual HRESULT Fail(LONG code) = 0;
};

class FakeSample final : public Dispatchable<ISampleTable> {
public:
    // Folds all six inputs into one sum so that a single result shows whether each arrived: the
    // text adds its length, a true flag 100, an object 1000. The flag counts only as exactly
    // VARIANT_TRUE, and a VARIANT of another type than VT_I4 adds -1.
    HRESULT Mix(LONG a, ULONG b, BSTR text, VARIANT_BOOL flag, VARIANT any, IUnknown* object, LONG* sum) override
    {
        *sum = a + (LONG)b + (LONG)SysStringLen(text) + (flag == VARIANT_TRUE ? 100 : 0) +
               (any.vt == VT_I4 ? any.lVal : -1) + (object ? 1000 : 0);
        return S_OK;
    }
    HRESULT Echo(BSTR text, BSTR* copy) override
    {
        *copy = SysAllocString(text);
        return S_OK;
    }
    // VariantCopy clears its destination first, so value must already be an initialized VARIANT.
    HRESULT get_Any(VARIANT* value) override { return VariantCopy(value, &any); }
    HRESULT put_Any(VARIANT value) override { return VariantCopy(&any, &value); }
    HRESULT Twice(LONG* value) override
    {
        *value *= 2;
        return S_OK;
    }
    // A nonzero code becomes a failure without any error object; zero succeeds.
    HRESULT Fail(LONG code) override { return code ? MAKE_HRESULT(1, FACILITY_ITF, code) : S_OK; }
    ~FakeSample() { VariantClear(&any); }
    VARIANT any{};
};

VARIANT Long(LONG value)
{
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
// Borrows the pointer without adding a reference, so these VARIANTs are not cleared and the counts
// in the tests stay exact.
VARIANT Unknown(IUnknown* value)
{
    VARIANT v{};
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return v;
}

// Calls with arguments given in reading order; rgvarg takes them reversed.
struct Call {
    // Both parameters have defaults and the constructor is not explicit, so {} in a case table
    // means a call without arguments.
    Call(std::vector<VARIANT> arguments = {}, std::vector<DISPID> names = {})
        : args(std::move(arguments)), named(std::move(names))
    {
    }
    std::vector<VARIANT> args;
    // Not reversed like args: these ids pair with the front of rgvarg, which holds the last
    // arguments in reading order. With Long(1), Unknown(&thing) and one name, the name belongs to
    // the object.
    std::vector<DISPID> named;
    // The instance is untyped, so its table must match the type description passed along with it.
    HRESULT Invoke(ITypeInfo* info, void* instance, MEMBERID member, WORD flags, VARIANT* result,
                   EXCEPINFO* exception = nullptr, UINT* argumentError = nullptr)
    {
        // Has to live until Invoke returns, since params only points into it.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), named.data(), (UINT)reversed.size(), (UINT)named.size()};
        UINT ignored = 0;
        return info->Invoke(instance, member, flags, &params, result, exception,
                            argumentError ? argumentError : &ignored);
    }
};

// Supplies the dispatch view of ILaunch and an empty fake for each test, so every test starts
// without a stored object.
class LauncherInvoke : public testing::Test {
protected:
    void SetUp() override
    {
        library = LoadFile(TARN_TYPELIB_FILE);
        dispatch = TypeOfGuid(library.Get(), IID_ILaunch);
    }
    ComRef<ITypeLib> library;
    ComRef<ITypeInfo> dispatch;
    FakeLaunch launch;
    Thing thing;
};

}  // namespace

// The count of thing runs 1, 2 after the put, 3 after the get, 2 once the result is cleared, and 1
// after the null put, so the second view starts from the same state.
TEST_F(LauncherInvoke, PutThenGetThroughBothViews)
{
    ComRef<ITypeInfo> table = InterfaceView(dispatch.Get());
    for (ITypeInfo* view : {dispatch.Get(), table.Get()}) {
        Call put{{Unknown(&thing)}, {DISPID_PROPERTYPUT}};
        ASSERT_EQ(put.Invoke(view, &launch, 1, DISPATCH_PROPERTYPUT, nullptr), S_OK);
        EXPECT_EQ(launch.stored, &thing);
        EXPECT_EQ(thing.refs, 2u) << "the object keeps one reference";

        VARIANT result;
        VariantInit(&result);
        // Automation clients often send both flags when their syntax cannot tell a property from a
        // method; a getter must answer to the pair.
        ASSERT_EQ(Call{}.Invoke(view, &launch, 1, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &result), S_OK);
        EXPECT_EQ(result.vt, VT_UNKNOWN);
        EXPECT_EQ(result.punkVal, &thing);
        EXPECT_EQ(thing.refs, 3u) << "the reader owns one more";
        VariantClear(&result);

        Call empty{{Unknown(nullptr)}, {DISPID_PROPERTYPUT}};
        ASSERT_EQ(empty.Invoke(view, &launch, 1, DISPATCH_PROPERTYPUT, nullptr), S_OK);
        EXPECT_EQ(thing.refs, 1u);
    }
}

// With an EXCEPINFO to fill, the getter's own HRESULT moves into scode and Invoke returns
// DISP_E_EXCEPTION.
TEST_F(LauncherInvoke, FailedGetBecomesAnExceptionFromTheErrorObject)
{
    EXCEPINFO exception;
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call{}.Invoke(dispatch.Get(), &launch, 1, DISPATCH_PROPERTYGET, &result, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ((uint32_t)exception.scode, 0x800A0001u);
    EXPECT_EQ(Narrow(exception.bstrDescription), "Failed to load Orvane");
    EXPECT_EQ(Narrow(exception.bstrSource), "ILaunch");
    EXPECT_EQ(result.vt, VT_EMPTY);
    // The strings in the record belong to the caller. SysFreeString accepts null, so an unset help
    // file needs no check.
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);

    // Without a record to fill, the method's own failure comes back.
    EXPECT_EQ((uint32_t)Call{}.Invoke(dispatch.Get(), &launch, 1, DISPATCH_PROPERTYGET, &result), 0x800A0001u);
    // GetErrorInfo also takes the object off the thread, so it does not linger into a later test.
    ComRef<IErrorInfo> error;
    EXPECT_EQ(GetErrorInfo(0, error.Receive()), S_OK) << "the error object is left for the caller";
}

// Each row fails before the setter or getter runs. An argumentError of 99 means the call did not
// blame a particular argument; otherwise it is an index into rgvarg.
TEST_F(LauncherInvoke, RefusedCalls)
{
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    struct Case {
        const char* what;
        MEMBERID member;
        WORD flags;
        Call call;
        HRESULT result;
        UINT argumentError;
    } cases[] = {
        {"unknown member", 2, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"property called as method", 1, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"put value not named", 1, DISPATCH_PROPERTYPUT, {{Unknown(&thing)}, {}}, DISP_E_PARAMNOTFOUND, 99},
        {"put value named otherwise", 1, DISPATCH_PROPERTYPUT, {{Unknown(&thing)}, {7}}, DISP_E_PARAMNOTFOUND, 0},
        {"get with an argument", 1, DISPATCH_PROPERTYGET, {{Long(1)}, {}}, DISP_E_BADPARAMCOUNT, 99},
        {"put with two values", 1, DISPATCH_PROPERTYPUT, {{Long(1), Unknown(&thing)}, {DISPID_PROPERTYPUT}},
         DISP_E_BADPARAMCOUNT, 99},
        {"put of a string", 1, DISPATCH_PROPERTYPUT, {{text}, {DISPID_PROPERTYPUT}}, DISP_E_TYPEMISMATCH, 0},
    };
    // Not const, because Call::Invoke is not a const method.
    for (Case& c : cases) {
        UINT argumentError = 99;
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(c.call.Invoke(dispatch.Get(), &launch, c.member, c.flags, &result, nullptr, &argumentError), c.result)
            << c.what;
        EXPECT_EQ(argumentError, c.argumentError) << c.what;
        // Shows that no refused put got through to the object.
        EXPECT_EQ(launch.stored, nullptr) << c.what;
    }
    // An empty argument list is valid, so the refusals below come from the null instance and the
    // null parameter pointer.
    DISPPARAMS none{};
    EXPECT_EQ(dispatch->Invoke(nullptr, 1, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(dispatch->Invoke(&launch, 1, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

class SampleInvoke : public testing::Test {
protected:
    void SetUp() override
    {
        library = LoadFile(TARN_SAMPLE_TYPELIB_FILE);
        dispatch = TypeOfGuid(library.Get(), IID_ISample);
    }
    ComRef<ITypeLib> library;
    ComRef<ITypeInfo> dispatch;
    FakeSample sample;
    Thing thing;
};

// Checks conversion to the declared parameter types, and the index reported when one cannot be
// converted.
TEST_F(SampleInvoke, ArgumentsOfEveryKindArriveConverted)
{
    Bstr text;
    *text.Receive() = SysAllocString(u"abc");
    Bstr number;
    *number.Receive() = SysAllocString(u"20");
    VARIANT bstr{}, numberText{}, yes{}, shortValue{}, unsignedValue{}, empty{}, byRef{};
    // These VARIANTs borrow their strings from text and number, which free them, so none is
    // cleared here.
    bstr.vt = VT_BSTR, bstr.bstrVal = text.Get();
    numberText.vt = VT_BSTR, numberText.bstrVal = number.Get();
    yes.vt = VT_BOOL, yes.boolVal = VARIANT_TRUE;
    shortValue.vt = VT_I2, shortValue.iVal = -3;
    unsignedValue.vt = VT_UI4, unsignedValue.ulVal = 4;
    // byRef holds the address of inner, so inner must outlive all the calls.
    VARIANT inner = Long(5);
    byRef.vt = VT_VARIANT | VT_BYREF, byRef.pvarVal = &inner;
    // Error positions count in the reversed array: of six arguments the first is index 5 and the
    // third is index 3. Conversion shows in the sums, as in the second row, where the short -3,
    // the text 20, three letters, a false flag and 7 make 27.
    struct Case {
        const char* what;
        Call call;
        HRESULT result;
        LONG sum;
        UINT argumentError;
    } cases[] = {
        {"exact types", {{Long(1), unsignedValue, bstr, yes, Long(7), Unknown(&thing)}}, S_OK, 1 + 4 + 3 + 100 + 7 + 1000, 99},
        {"converted numbers", {{shortValue, numberText, bstr, Long(0), Long(7), Unknown(nullptr)}}, S_OK, -3 + 20 + 3 + 7, 99},
        {"a reference to a VARIANT", {{byRef, Long(1), bstr, yes, Long(0), Unknown(nullptr)}}, S_OK, 5 + 1 + 3 + 100, 99},
        {"a string that is no number", {{bstr, Long(1), bstr, yes, Long(0), Unknown(nullptr)}}, DISP_E_TYPEMISMATCH, 0, 5},
        {"an object for a string", {{Long(1), Long(1), Unknown(&thing), yes, Long(0), empty}}, DISP_E_TYPEMISMATCH, 0, 3},
        {"one argument short", {{Long(1), Long(1), bstr, yes, Long(0)}}, DISP_E_BADPARAMCOUNT, 0, 99},
    };
    for (Case& c : cases) {
        UINT argumentError = 99;
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(c.call.Invoke(dispatch.Get(), &sample, 1, DISPATCH_METHOD, &result, nullptr, &argumentError), c.result)
            << c.what;
        EXPECT_EQ(argumentError, c.argumentError) << c.what;
        // A refused call has no sum to compare.
        if (FAILED(c.result)) continue;
        EXPECT_EQ(result.vt, VT_I4) << c.what;
        EXPECT_EQ(result.lVal, c.sum) << c.what;
    }
    // The object was passed twice or more and nobody kept it, so the count is back at its start.
    EXPECT_EQ(thing.refs, 1u);
}

TEST_F(SampleInvoke, ResultsReferencesDefaultsAndFailures)
{
    VARIANT text{};
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"echo");
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call{{text}}.Invoke(dispatch.Get(), &sample, 2, DISPATCH_METHOD, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Narrow(result.bstrVal), "echo");
    VariantClear(&result);
    // This string is owned by the VARIANT itself, unlike the borrowed ones above, and is freed
    // here.
    VariantClear(&text);

    Call put{{Long(42)}, {DISPID_PROPERTYPUT}};
    ASSERT_EQ(put.Invoke(dispatch.Get(), &sample, 3, DISPATCH_PROPERTYPUT, nullptr), S_OK);
    ASSERT_EQ(Call{}.Invoke(dispatch.Get(), &sample, 3, DISPATCH_PROPERTYGET, &result), S_OK);
    // The getter's VARIANT arrives as the result itself, not wrapped in another VARIANT.
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);

    LONG value = 21;
    VARIANT reference{};
    reference.vt = VT_I4 | VT_BYREF;
    reference.plVal = &value;
    // The by-reference argument carries the address of value, so the method doubles the caller's
    // variable directly, 21 to 42.
    ASSERT_EQ(Call{{reference}}.Invoke(dispatch.Get(), &sample, 4, DISPATCH_METHOD, nullptr), S_OK);
    EXPECT_EQ(value, 42);
    UINT argumentError = 99;
    // A plain number offers no address to write back to, so it does not fit a pointer parameter.
    EXPECT_EQ(Call{{Long(1)}}.Invoke(dispatch.Get(), &sample, 4, DISPATCH_METHOD, nullptr, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, 0u);

    // Fail's code defaults to 7; a failure without an error object still fills the record.
    EXCEPINFO exception;
    ASSERT_EQ(Call{}.Invoke(dispatch.Get(), &sample, 5, DISPATCH_METHOD, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, MAKE_HRESULT(1, FACILITY_ITF, 7));
    EXPECT_EQ(exception.bstrDescription, nullptr);
    // An explicit 0 wins over the default of 7, so Fail succeeds.
    EXPECT_EQ(Call{{Long(0)}}.Invoke(dispatch.Get(), &sample, 5, DISPATCH_METHOD, nullptr, &exception), S_OK);
}
