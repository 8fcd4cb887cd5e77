// A late-bound client of the server as it is built, from another process: the type information
// that GetTypeInfo(0) gives, and the library it comes from, read through their proxies.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "launch/ILaunch.h"
#include "launch/Identifiers.h"
#include "platform/owners.h"
#include "platform/posix/com/activation/publication.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "platform/system.h"
#include "served_object.h"
#include "tests/activation/runtime_scope.h"
#include "tests/support/counted_object.h"

namespace {

using tarn::Bstr;
using tarn::ComRef;

// A null BSTR has length 0 and reads as empty text. The length comes from the string's own prefix,
// so a null character inside would be kept. The BSTR is not freed here; its holder still has to do
// that.
std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// True just for a proxy with an endpoint: a plain pointer has no manager, and a manager with an
// empty endpoint is not counted as remote. The endpoint is read before Release gives back the
// reference that FromPointer took.
bool IsProxy(IUnknown* object)
{
    auto* manager = tarn::com::ProxyManager::FromPointer(object);
    if (!manager) return false;
    bool remote = !manager->Endpoint().empty();
    manager->Release();
    return remote;
}

class LateBoundBetweenProcesses : public ::testing::Test {
protected:
    // The order matters: the apartment first, then a finished registration, then activation by
    // class ID. A failed ASSERT here skips the test's body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        std::string program = TARN_SERVER, option = "/RegServer";
        // posix_spawn takes writable strings and a list that ends in null, so the arguments are
        // kept in local strings that outlive the call.
        char* arguments[] = {program.data(), option.data(), nullptr};
        pid_t child;
        ASSERT_EQ(0, posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // waitpid also succeeds for a child that crashed, so a normal exit is checked before its
        // exit code is read.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Launch, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                         (void**)m_launch.Receive()));
    }
    void TearDown() override
    {
        // The proxy is released while its server and this apartment still exist. Left to the
        // member's destructor, the release would come after CoUninitialize.
        m_launch.Reset();
        m_scope.EndServers();
        CoUninitialize();
    }

    // ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and
    // callers check the returned reference before they use it.
    ComRef<ITypeInfo> TypeInfo()
    {
        ComRef<ITypeInfo> info;
        EXPECT_EQ(S_OK, m_launch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Receive()));
        return info;
    }

    // The server is found through the record published for its class. The start time goes with the
    // pid because a pid alone can be reused by another process.
    void EndServer()
    {
        tarn::com::activation::Publication record;
        ASSERT_TRUE(tarn::com::activation::ReadPublication(m_scope.Folder(), CLSID_Launch, &record));
        ASSERT_TRUE(RuntimeScope::End(record.pid, record.startTime));
    }

    RuntimeScope m_scope;
    ComRef<IDispatch> m_launch;
};

TEST_F(LateBoundBetweenProcesses, GetTypeInfoGivesILaunchsTypeInformation)
{
    UINT count = 0;
    ASSERT_EQ(S_OK, m_launch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ComRef<ITypeInfo> info = TypeInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(IsProxy(info.Get())) << "the server's type information, reached through a proxy";

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(IID_ILaunch, attr->guid);
    EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE, attr->wTypeFlags);
    // The two functions are the halves of the one property; the methods inherited from IDispatch
    // are not counted. The single implemented type is that base, which is followed further down.
    EXPECT_EQ(2, attr->cFuncs);
    EXPECT_EQ(0, attr->cVars);
    EXPECT_EQ(1, attr->cImplTypes);
    info->ReleaseTypeAttr(attr);

    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Launcher")};
    MEMBERID launcher = 0;
    ASSERT_EQ(S_OK, info->GetIDsOfNames(names, 1, &launcher));
    EXPECT_EQ(1, launcher);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Orvane")};
    // Starts at 0 so that MEMBERID_NIL afterwards shows the failing call wrote it.
    MEMBERID none = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, info->GetIDsOfNames(unknown, 1, &none));
    EXPECT_EQ(MEMBERID_NIL, none);

    // The property's two halves, as the dispatch view shows them: the getter's value is its result.
    struct Expected {
        INVOKEKIND kind;
        SHORT params;
        VARTYPE result;
    } const expected[] = {{INVOKE_PROPERTYGET, 0, VT_UNKNOWN}, {INVOKE_PROPERTYPUT, 1, VT_VOID}};
    // Both descriptions carry member ID 1, so the kind of invocation tells them apart: index 0 is
    // the getter, index 1 the putter.
    for (UINT i = 0; i < 2; ++i) {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &desc));
        EXPECT_EQ(1, desc->memid);
        EXPECT_EQ(expected[i].kind, desc->invkind);
        EXPECT_EQ(FUNC_DISPATCH, desc->funckind);
        EXPECT_EQ(expected[i].params, desc->cParams);
        EXPECT_EQ(expected[i].result, desc->elemdescFunc.tdesc.vt);
        // The getter has no parameters in this view, so its parameter array must not be read.
        if (desc->cParams == 1) {
            EXPECT_EQ(VT_UNKNOWN, desc->lprgelemdescParam[0].tdesc.vt);
            EXPECT_EQ(PARAMFLAG_FIN, desc->lprgelemdescParam[0].paramdesc.wParamFlags);
        }
        info->ReleaseFuncDesc(desc);
    }
    // The valid function indexes are 0 and 1, which makes 2 the first one beyond the end. With no
    // variables, index 0 is already beyond.
    FUNCDESC* beyond = nullptr;
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, info->GetFuncDesc(2, &beyond));
    VARDESC* variable = nullptr;
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, info->GetVarDesc(0, &variable));

    // There is room for four names but just the member's own comes back, so one string is ours to
    // free.
    BSTR read[4] = {};
    UINT found = 0;
    ASSERT_EQ(S_OK, info->GetNames(1, read, 4, &found));
    ASSERT_EQ(1u, found);
    EXPECT_EQ(u"Launcher", Text(read[0]));
    SysFreeString(read[0]);

    Bstr name, doc;
    // Any value other than 0 would do here: it shows that the call really writes the help context.
    DWORD context = 7;
    ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, name.Receive(), doc.Receive(), &context, nullptr));
    EXPECT_EQ(u"ILaunch", Text(name.Get()));
    EXPECT_EQ(u"ILaunch Interface", Text(doc.Get()));
    EXPECT_EQ(0u, context);
    ASSERT_EQ(S_OK, info->GetDocumentation(1, nullptr, doc.Receive(), nullptr, nullptr));
    EXPECT_EQ(u"property Launcher", Text(doc.Get()));

    // Its base, and the interface behind the dispatch view with the table's slots.
    HREFTYPE reference = 0;
    ComRef<ITypeInfo> base;
    ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(0, &reference));
    ASSERT_EQ(S_OK, info->GetRefTypeInfo(reference, base.Receive()));
    ASSERT_EQ(S_OK, base->GetDocumentation(MEMBERID_NIL, name.Receive(), nullptr, nullptr, nullptr));
    EXPECT_EQ(u"IDispatch", Text(name.Get()));
    ComRef<ITypeInfo> table;
    // Index -1 on the dispatch half of a dual interface asks for its other half, the one described
    // by its function table.
    ASSERT_EQ(S_OK, info->GetRefTypeOfImplType((UINT)-1, &reference));
    ASSERT_EQ(S_OK, info->GetRefTypeInfo(reference, table.Receive()));
    ASSERT_EQ(S_OK, table->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
    // Nine slots of four bytes make 36: three from IUnknown, four from IDispatch and the two
    // halves of the property. The getter is the first after the seven inherited ones, so its
    // offset is 7 * 4 = 28.
    EXPECT_EQ(9 * 4, attr->cbSizeVft);
    table->ReleaseTypeAttr(attr);
    FUNCDESC* getter = nullptr;
    ASSERT_EQ(S_OK, table->GetFuncDesc(0, &getter));
    EXPECT_EQ(7 * 4, getter->oVft);
    ASSERT_EQ(1, getter->cParams);
    // This refers into the getter's description, so it must not be used once ReleaseFuncDesc has
    // run. Here the value is no longer the result but an out parameter: a pointer to an IUnknown
    // pointer.
    const TYPEDESC& out = getter->lprgelemdescParam[0].tdesc;
    EXPECT_EQ(VT_PTR, out.vt);
    ASSERT_NE(nullptr, out.lptdesc);
    EXPECT_EQ(VT_UNKNOWN, out.lptdesc->vt);
    EXPECT_EQ(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, getter->lprgelemdescParam[0].paramdesc.wParamFlags);
    table->ReleaseFuncDesc(getter);

    // The variable starts with its own address, which is never null, so a null afterwards proves
    // that the failing call cleared it. The same is done for the instance below.
    PVOID address = &address;
    EXPECT_EQ(E_NOTIMPL, info->AddressOfMember(1, INVOKE_PROPERTYGET, &address));
    EXPECT_EQ(nullptr, address);
    PVOID made = &made;
    EXPECT_EQ(E_NOTIMPL, info->CreateInstance(nullptr, IID_IUnknown, &made));
    EXPECT_EQ(nullptr, made);
}

TEST_F(LateBoundBetweenProcesses, TheContainingLibraryAnswersForItsTypes)
{
    ComRef<ITypeInfo> info = TypeInfo();
    ASSERT_TRUE(info);
    ComRef<ITypeLib> library;
    UINT index = 99;
    ASSERT_EQ(S_OK, info->GetContainingTypeLib(library.Receive(), &index));
    ASSERT_TRUE(library);
    EXPECT_TRUE(IsProxy(library.Get()));
    // The library holds two types: the coclass at index 0 and ILaunch at index 1. The starting 99
    // cannot be mistaken for either.
    EXPECT_EQ(1u, index);

    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, library->GetLibAttr(&attr));
    EXPECT_EQ(LIBID_TARNLAUNCHERLib, attr->guid);
    EXPECT_EQ(0u, attr->lcid);
    EXPECT_EQ(SYS_WIN32, attr->syskind);
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(0, attr->wLibFlags);
    library->ReleaseTLibAttr(attr);

    Bstr name, doc;
    // Index -1 stands for the library itself; indexes from 0 stand for its types.
    ASSERT_EQ(S_OK, library->GetDocumentation(-1, name.Receive(), doc.Receive(), nullptr, nullptr));
    EXPECT_EQ(u"TARNLAUNCHERLib", Text(name.Get()));
    EXPECT_EQ(u"TarnLauncher 1.0 Type Library", Text(doc.Get()));
    ASSERT_EQ(S_OK, library->GetDocumentation(0, name.Receive(), doc.Receive(), nullptr, nullptr));
    EXPECT_EQ(u"Launch", Text(name.Get()));
    EXPECT_EQ(u"Launch Class", Text(doc.Get()));

    ASSERT_EQ(2u, library->GetTypeInfoCount());
    TYPEKIND kind = TKIND_MAX;
    ASSERT_EQ(S_OK, library->GetTypeInfoType(0, &kind));
    EXPECT_EQ(TKIND_COCLASS, kind);
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, library->GetTypeInfoType(2, &kind));

    ComRef<ITypeInfo> coclass;
    ASSERT_EQ(S_OK, library->GetTypeInfo(0, coclass.Receive()));
    INT flags = 0;
    ASSERT_EQ(S_OK, coclass->GetImplTypeFlags(0, &flags));
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, flags);
    ComRef<ITypeInfo> byGuid;
    ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(IID_ILaunch, byGuid.Receive()));
    TYPEATTR* typeAttr = nullptr;
    ASSERT_EQ(S_OK, byGuid->GetTypeAttr(&typeAttr));
    EXPECT_EQ(IID_ILaunch, typeAttr->guid);
    byGuid->ReleaseTypeAttr(typeAttr);
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, library->GetTypeInfoOfGuid(CLSID_Served, byGuid.Receive()));
}

// A copy handed out belongs to this process: it is read and freed with its source gone.
TEST_F(LateBoundBetweenProcesses, DescriptionsAreFreedWithoutTheServer)
{
    ComRef<ITypeInfo> info = TypeInfo();
    ASSERT_TRUE(info);
    TYPEATTR* attr = nullptr;
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    // Index 1 is the putter, chosen because it has a parameter: its nested array must have been
    // copied too, not just the outer structure.
    ASSERT_EQ(S_OK, info->GetFuncDesc(1, &desc));
    m_launch.Reset();
    EndServer();
    EXPECT_EQ(IID_ILaunch, attr->guid);
    EXPECT_EQ(VT_UNKNOWN, desc->lprgelemdescParam[0].tdesc.vt);
    // The release calls still go to the proxy although its server has ended, so they must do their
    // work in this process. A fresh request does need the server and reports the disconnection.
    info->ReleaseTypeAttr(attr);
    info->ReleaseFuncDesc(desc);
    EXPECT_EQ(RPC_E_DISCONNECTED, info->GetTypeAttr(&attr));
}

// Invoke through the proxy calls an object of this process; the server's own Launch is untouched.
TEST_F(LateBoundBetweenProcesses, TypeInfoInvokeRunsOnTheCallersOwnObject)
{
    ComRef<ITypeInfo> info = TypeInfo();
    ASSERT_TRUE(info);
    auto* local = new ServedObject;
    CountedObject stored;
    VARIANT value;
    // This VARIANT borrows the pointer without adding a reference, so it is never cleared. The one
    // reference counted after the put is therefore the one kept by the local object.
    value.vt = VT_UNKNOWN;
    value.punkVal = &stored;
    // A property put must pass its new value as an argument named DISPID_PROPERTYPUT, hence one
    // argument and one name.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    // Invoke takes an untyped pointer, so the conversion to ILaunch has to happen first; a
    // ServedObject pointer passed directly would not be adjusted to that base.
    ILaunch* instance = local;
    EXPECT_EQ(S_OK, info->Invoke(instance, 1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, stored.Held());

    tarn::Variant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(S_OK, info->Invoke(instance, 1, DISPATCH_PROPERTYGET, &none, result.Receive(), nullptr, nullptr));
    EXPECT_EQ(VT_UNKNOWN, result.Get().vt);
    EXPECT_EQ(static_cast<IUnknown*>(&stored), result.Get().punkVal);
    // The getter's result holds a reference of its own, which must go before the count can reach 0
    // at the end.
    result.Reset();

    VARIANT serverValue;
    VariantInit(&serverValue);
    // Zeroed so that strings the server leaves unset are null, which SysFreeString accepts. The
    // ones it fills in belong to the caller.
    EXCEPINFO exception{};
    EXPECT_EQ(DISP_E_EXCEPTION, m_launch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                                 &serverValue, &exception, nullptr))
        << "the server's Launcher stays empty";
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    local->Release();
    EXPECT_EQ(0u, stored.Held());
}

// Script hosts pass their variables by reference; the server stores what they refer to.
TEST_F(LateBoundBetweenProcesses, PutThroughInvokeStoresAnObjectPassedByReference)
{
    ComRef<ILaunch> launch;
    ASSERT_EQ(S_OK, m_launch->QueryInterface(IID_ILaunch, launch.ReceiveVoid()));
    for (VARTYPE form : {VARTYPE(VT_BYREF | VT_VARIANT), VARTYPE(VT_BYREF | VT_UNKNOWN), VARTYPE(VT_BYREF | VT_DISPATCH)}) {
        // The form is printed as a number: VT_BYREF is 16384, so a reference to a VARIANT (12)
        // shows as 16396.
        SCOPED_TRACE(testing::Message() << "vt " << form);
        auto* object = new ServedObject;
        IUnknown* unknown = static_cast<ILaunch*>(object);
        IDispatch* dispatch = static_cast<ILaunch*>(object);
        // Used by the VARIANT form alone, where the server has to follow two steps: from the
        // argument to this variable, then to the object in it.
        VARIANT inner;
        inner.vt = VT_UNKNOWN;
        inner.punkVal = unknown;
        VARIANT argument;
        argument.vt = form;
        if (form == (VT_BYREF | VT_VARIANT)) argument.pvarVal = &inner;
        if (form == (VT_BYREF | VT_UNKNOWN)) argument.ppunkVal = &unknown;
        if (form == (VT_BYREF | VT_DISPATCH)) argument.ppdispVal = &dispatch;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS put{&argument, &named, 1, 1};
        UINT argumentError = 99;
        ASSERT_EQ(S_OK, m_launch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr,
                                         nullptr, &argumentError));
        // The caller's variable still holds its object, now with the server's reference beside it.
        EXPECT_EQ(static_cast<IUnknown*>(static_cast<ILaunch*>(object)),
                  form == (VT_BYREF | VT_VARIANT) ? inner.punkVal
                  : form == (VT_BYREF | VT_UNKNOWN) ? unknown
                                                    : static_cast<IUnknown*>(dispatch));
        ComRef<IUnknown> stored;
        ASSERT_EQ(S_OK, launch->get_Launcher(stored.Receive()));
        EXPECT_EQ(static_cast<IUnknown*>(static_cast<ILaunch*>(object)), stored.Get()) << "our own object, home again";
        // Our reference and the server's are both dropped before the object's first one, so each
        // form starts with an empty Launcher.
        stored.Reset();
        ASSERT_EQ(S_OK, launch->put_Launcher(nullptr));
        object->Release();
    }
}

}  // namespace
