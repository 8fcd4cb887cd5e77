// The built library says exactly what the interface definition promises.
#include <vector>

#include "TypeLibTest.h"
#include "launch/Identifiers.h"

namespace {

// LoadFile only records a failed load and still returns, so a caller that cannot go on with an
// empty library has to assert on Get() itself.
ComRef<ITypeLib> Built() { return LoadFile(TARN_TYPELIB_FILE); }

// A null BSTR becomes "(none)", so an absent string shows up as a readable mismatch and Narrow is
// not handed a null.
std::string Text(BSTR text) { return text ? Narrow(text) : std::string("(none)"); }

}  // namespace

// Checks the library's own identity first, then the names and descriptions of everything in it.
TEST(TypeLibContents, LibraryAttributesAndDocumentation)
{
    ComRef<ITypeLib> library = Built();
    ASSERT_TRUE(library.Get());
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_TARNLAUNCHERLib);
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->wLibFlags, 0);
    // The attributes belong to the library and go back through it, so every field has to be read
    // before this call.
    library->ReleaseTLibAttr(attr);

    // Index -1 asks about the library itself; 0 and up are its types in stored order.
    struct Case {
        INT index;
        const char* name;
        const char* doc;
    } cases[] = {
        {-1, "TARNLAUNCHERLib", "TarnLauncher 1.0 Type Library"},
        {0, "Launch", "Launch Class"},
        {1, "ILaunch", "ILaunch Interface"},
    };
    for (const Case& c : cases) {
        Bstr name, doc, file;
        // Starts at a value no row expects, so the 0 below has to come from the call.
        DWORD context = 99;
        ASSERT_EQ(library->GetDocumentation(c.index, name.Receive(), doc.Receive(), &context, file.Receive()), S_OK);
        EXPECT_EQ(Text(name.Get()), c.name);
        EXPECT_EQ(Text(doc.Get()), c.doc);
        EXPECT_EQ(context, 0u);
        EXPECT_EQ(file.Get(), nullptr) << "no help file";
    }
    // Two types occupy indexes 0 and 1, so 2 is the first one past the end. The null outputs are
    // allowed, since a caller may leave out those it does not want.
    EXPECT_EQ(library->GetDocumentation(2, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

// The order matters beyond this test: indexes passed to GetDocumentation follow it, and the
// damaged-field test in typelib_load_test.cpp finds ILaunch as the second type record.
TEST(TypeLibContents, HoldsTheCoclassThenTheDualInterface)
{
    ComRef<ITypeLib> library = Built();
    ASSERT_EQ(library->GetTypeInfoCount(), 2u);
    struct Case {
        UINT index;
        TYPEKIND kind;
        const GUID* guid;
    } cases[] = {{0, TKIND_COCLASS, &CLSID_Launch}, {1, TKIND_DISPATCH, &IID_ILaunch}};
    for (const Case& c : cases) {
        TYPEKIND kind;
        ASSERT_EQ(library->GetTypeInfoType(c.index, &kind), S_OK);
        EXPECT_EQ(kind, c.kind);
        ComRef<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfo(c.index, info.Receive()), S_OK);
        EXPECT_EQ(Attributes(info.Get()).guid, *c.guid);
        // Goes back from the type to its library. The index must be the one just used to fetch it,
        // which shows that both directions number the types alike.
        ComRef<ITypeLib> container;
        UINT index = 99;
        ASSERT_EQ(info->GetContainingTypeLib(container.Receive(), &index), S_OK);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(container->GetTypeInfoCount(), 2u);
    }
    ComRef<ITypeInfo> none;
    EXPECT_EQ(library->GetTypeInfo(2, none.Receive()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(library->GetTypeInfoOfGuid(GUID_NULL, none.Receive()), TYPE_E_ELEMENTNOTFOUND);
    // Neither failed lookup, by index or by GUID, may leave a pointer that a caller could take for
    // a live type.
    EXPECT_EQ(none.Get(), nullptr);
}

// Follows the path a client takes from the coclass to its default interface: implementation index,
// then reference handle, then type.
TEST(TypeLibContents, LaunchIsCreatableWithILaunchAsDefault)
{
    ComRef<ITypeLib> library = Built();
    ComRef<ITypeInfo> launch = TypeOfGuid(library.Get(), CLSID_Launch);
    TYPEATTR attr = Attributes(launch.Get());
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attr.wMajorVerNum, 0);
    EXPECT_EQ(attr.wMinorVerNum, 0);
    EXPECT_EQ(attr.lcid, 0u);
    ASSERT_EQ(attr.cImplTypes, 1);
    INT flags = 0;
    ASSERT_EQ(launch->GetImplTypeFlags(0, &flags), S_OK);
    // Compared for equality and not as a mask, so an added source or restricted flag fails here
    // too.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE reference;
    ComRef<ITypeInfo> implemented;
    // A reference handle means something only to the type that issued it, so the same object has
    // to resolve it.
    ASSERT_EQ(launch->GetRefTypeOfImplType(0, &reference), S_OK);
    ASSERT_EQ(launch->GetRefTypeInfo(reference, implemented.Receive()), S_OK);
    EXPECT_EQ(Attributes(implemented.Get()).guid, IID_ILaunch);
    // Index -1 asks for the other half of a dual interface, and a coclass has none.
    EXPECT_EQ(launch->GetRefTypeOfImplType((UINT)-1, &reference), TYPE_E_ELEMENTNOTFOUND);
}

// A dual interface has two descriptions under one GUID: the dispatch view found by GUID, and the
// table view reached from it through InterfaceView. Both must agree on everything but kind and
// table size.
TEST(TypeLibContents, ILaunchIsDualAutomationDispatchableAndExtensibleInBothViews)
{
    ComRef<ITypeLib> library = Built();
    ComRef<ITypeInfo> dispatch = TypeOfGuid(library.Get(), IID_ILaunch);
    ComRef<ITypeInfo> table = InterfaceView(dispatch.Get());
    // The sizes differ because the dispatch view counts only the seven IDispatch slots, 7 * 4 = 28
    // bytes, while the table view adds the getter and setter, 9 * 4 = 36.
    struct Case {
        ITypeInfo* view;
        TYPEKIND kind;
        WORD vtableSize;
    } cases[] = {
        {dispatch.Get(), TKIND_DISPATCH, 7 * 4},  // IDispatch's table
        {table.Get(), TKIND_INTERFACE, 9 * 4},    // nine slots, 4 bytes each on 32-bit Windows
    };
    for (const Case& c : cases) {
        TYPEATTR attr = Attributes(c.view);
        EXPECT_EQ(attr.typekind, c.kind);
        EXPECT_EQ(attr.guid, IID_ILaunch);
        // Equality also proves that TYPEFLAG_FNONEXTENSIBLE is absent, and that absence is what
        // makes the interface extensible.
        EXPECT_EQ(attr.wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
        EXPECT_EQ(attr.cbSizeVft, c.vtableSize);
        // Counts only the functions ILaunch adds; the inherited IDispatch methods are not included
        // in either view.
        EXPECT_EQ(attr.cFuncs, 2);
        EXPECT_EQ(attr.cVars, 0);
        EXPECT_EQ(attr.wMajorVerNum, 0);
        EXPECT_EQ(attr.wMinorVerNum, 0);
        ASSERT_EQ(attr.cImplTypes, 1);
        HREFTYPE reference;
        ComRef<ITypeInfo> base;
        ASSERT_EQ(c.view->GetRefTypeOfImplType(0, &reference), S_OK);
        ASSERT_EQ(c.view->GetRefTypeInfo(reference, base.Receive()), S_OK);
        Bstr name;
        // MEMBERID_NIL asks for the name of the type itself instead of one of its members.
        ASSERT_EQ(base->GetDocumentation(MEMBERID_NIL, name.Receive(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Narrow(name.Get()), "IDispatch");
        EXPECT_EQ(Attributes(base.Get()).guid, IID_IDispatch);
    }
    HREFTYPE reference;
    // The step through -1 leads from the dispatch view to the table view and not back again.
    EXPECT_EQ(table->GetRefTypeOfImplType((UINT)-1, &reference), TYPE_E_ELEMENTNOTFOUND);
}

// One property is described four times, as getter and setter in each view, all under member id 1.
TEST(TypeLibContents, LauncherIsDispid1GetterAndSetterInBothViews)
{
    ComRef<ITypeLib> library = Built();
    ComRef<ITypeInfo> dispatch = TypeOfGuid(library.Get(), IID_ILaunch);
    ComRef<ITypeInfo> table = InterfaceView(dispatch.Get());
    // The table view shows the real signature: an HRESULT return, with the getter's value coming
    // out through a retval pointer. The dispatch view turns that retval into the return type, so
    // the getter has no parameters and the setter returns VT_VOID. The slot offsets stay the same
    // in both, 7 * 4 = 28 and 8 * 4 = 32, because both describe the same methods.
    struct Case {
        ITypeInfo* view;
        UINT index;
        FUNCKIND kind;
        INVOKEKIND invoke;
        SHORT oVft;
        VARTYPE result;
        SHORT params;
        VARTYPE param;
        VARTYPE pointee;
        USHORT paramFlags;
    } cases[] = {
        {table.Get(), 0, FUNC_PUREVIRTUAL, INVOKE_PROPERTYGET, 7 * 4, VT_HRESULT, 1, VT_PTR, VT_UNKNOWN,
         PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
        {table.Get(), 1, FUNC_PUREVIRTUAL, INVOKE_PROPERTYPUT, 8 * 4, VT_HRESULT, 1, VT_UNKNOWN, VT_EMPTY, PARAMFLAG_FIN},
        {dispatch.Get(), 0, FUNC_DISPATCH, INVOKE_PROPERTYGET, 7 * 4, VT_UNKNOWN, 0, VT_EMPTY, VT_EMPTY, 0},
        {dispatch.Get(), 1, FUNC_DISPATCH, INVOKE_PROPERTYPUT, 8 * 4, VT_VOID, 1, VT_UNKNOWN, VT_EMPTY, PARAMFLAG_FIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.index << " kind " << c.kind);
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(c.view->GetFuncDesc(c.index, &desc), S_OK);
        EXPECT_EQ(desc->memid, 1);
        EXPECT_EQ(desc->funckind, c.kind);
        EXPECT_EQ(desc->invkind, c.invoke);
        EXPECT_EQ(desc->callconv, CC_STDCALL);
        EXPECT_EQ(desc->oVft, c.oVft);
        EXPECT_EQ(desc->wFuncFlags, 0);
        EXPECT_EQ(desc->cParamsOpt, 0);
        EXPECT_EQ(desc->elemdescFunc.tdesc.vt, c.result);
        // Stops the test on a mismatch, since the parameter array is indexed next and may hold
        // nothing.
        ASSERT_EQ(desc->cParams, c.params);
        if (c.params) {
            const ELEMDESC& param = desc->lprgelemdescParam[0];
            EXPECT_EQ(param.tdesc.vt, c.param);
            // The type description is a union, and lptdesc is the valid member only when vt is
            // VT_PTR here. For other rows the pointee column is not looked at.
            if (c.param == VT_PTR) {
                EXPECT_EQ(param.tdesc.lptdesc->vt, c.pointee);
            }
            EXPECT_EQ(param.paramdesc.wParamFlags, c.paramFlags);
        }
        // The description and its parameter array are gone after this, so all checks on them come
        // first.
        c.view->ReleaseFuncDesc(desc);

        Bstr name, doc;
        DWORD context = 99;
        // Looks up by member id, not function index, so getter and setter rows get the same text.
        ASSERT_EQ(c.view->GetDocumentation(1, name.Receive(), doc.Receive(), &context, nullptr), S_OK);
        EXPECT_EQ(Narrow(name.Get()), "Launcher");
        EXPECT_EQ(Narrow(doc.Get()), "property Launcher");
        EXPECT_EQ(context, 0u);
    }
    FUNCDESC* desc = nullptr;
    EXPECT_EQ(table->GetFuncDesc(2, &desc), TYPE_E_ELEMENTNOTFOUND);
}

// Names are asked for by member id, which getter and setter share. The list holds the member first
// and then its parameters, so the table view adds pVal while the dispatch view, whose getter has
// no parameters, stops after one.
TEST(TypeLibContents, NamesOfTheGetterAndTheUnnamedSetterValue)
{
    ComRef<ITypeLib> library = Built();
    ComRef<ITypeInfo> dispatch = TypeOfGuid(library.Get(), IID_ILaunch);
    ComRef<ITypeInfo> table = InterfaceView(dispatch.Get());
    struct Case {
        ITypeInfo* view;
        std::vector<std::string> names;
    } cases[] = {{table.Get(), {"Launcher", "pVal"}}, {dispatch.Get(), {"Launcher"}}};
    for (const Case& c : cases) {
        // Four places are more than any row needs, so a surplus name would appear in the
        // comparison instead of being cut off.
        BSTR names[4] = {};
        UINT count = 0;
        ASSERT_EQ(c.view->GetNames(1, names, 4, &count), S_OK);
        std::vector<std::string> got;
        // The caller owns each returned string. The comma keeps the copy and the release together
        // as one loop body, in that order.
        for (UINT i = 0; i < count; ++i) got.push_back(Narrow(names[i])), SysFreeString(names[i]);
        EXPECT_EQ(got, c.names);
    }
    BSTR name = nullptr;
    UINT count = 0;
    EXPECT_EQ(dispatch->GetNames(2, &name, 1, &count), TYPE_E_ELEMENTNOTFOUND);
}

// The first name selects the member and later names are its parameters, whose ids are positions
// counted from 0. So LAUNCHER with PVAL gives 1 and 0. An unknown name yields MEMBERID_NIL in its
// own place, while the ids already found are still filled in.
TEST(TypeLibContents, IdsOfNamesIgnoreCase)
{
    ComRef<ITypeLib> library = Built();
    ComRef<ITypeInfo> dispatch = TypeOfGuid(library.Get(), IID_ILaunch);
    ComRef<ITypeInfo> table = InterfaceView(dispatch.Get());
    struct Case {
        ITypeInfo* view;
        std::vector<std::string> names;
        HRESULT result;
        std::vector<MEMBERID> ids;
    } cases[] = {
        {dispatch.Get(), {"Launcher"}, S_OK, {1}},
        {dispatch.Get(), {"lAUNCHER"}, S_OK, {1}},
        {dispatch.Get(), {"Orvane"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
        {dispatch.Get(), {"Launcher", "pVal"}, DISP_E_UNKNOWNNAME, {1, MEMBERID_NIL}},  // a retval is not passed
        {table.Get(), {"LAUNCHER", "PVAL"}, S_OK, {1, 0}},
        {table.Get(), {"Launcher", "newVal"}, DISP_E_UNKNOWNNAME, {1, MEMBERID_NIL}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> wide;
        std::vector<LPOLESTR> pointers;
        for (const std::string& n : c.names) wide.push_back(Wide(n));
        // Pointers are taken in a second pass, after the vector is complete; growing it could move
        // the strings and leave earlier pointers dangling.
        for (std::u16string& w : wide) pointers.push_back(w.data());
        // Prefilled with 42, which no row expects, so every id must be written even when the call
        // fails.
        std::vector<MEMBERID> ids(c.names.size(), 42);
        EXPECT_EQ(c.view->GetIDsOfNames(pointers.data(), (UINT)pointers.size(), ids.data()), c.result) << c.names[0];
        EXPECT_EQ(ids, c.ids) << c.names[0];
    }
}

TEST(TypeLibContents, LibraryFindsNamesInAnyCase)
{
    ComRef<ITypeLib> library = Built();
    // Has to be a writable string of its own, because IsName overwrites the letters in place.
    std::u16string name = u"launcher";
    BOOL found = FALSE;
    ASSERT_EQ(library->IsName(name.data(), 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(name, u"Launcher") << "the library's spelling is copied back";

    ITypeInfo* infos[2] = {};
    MEMBERID members[2] = {};
    // In: the room in both arrays. Out: the number of matches, which is one because the getter and
    // setter share a member id.
    USHORT count = 2;
    ASSERT_EQ(library->FindName(name.data(), 0, infos, members, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(members[0], 1);
    EXPECT_EQ(Attributes(infos[0]).guid, IID_ILaunch);
    // FindName hands over a reference in a raw pointer, so it is released by hand.
    infos[0]->Release();
}

// Reads enum constants and record fields through the same GetVarDesc call, told apart by varkind.
TEST(TypeLibContents, EnumConstantsAndRecordFields)
{
    ComRef<ITypeLib> library = LoadFile(TARN_SAMPLE_TYPELIB_FILE);
    const GUID color = {0x5B0C7E52, 0x3D1A, 0x4C8E, {0x9E, 0x61, 0x0F, 0x2A, 0x7B, 0x4C, 0x9D, 0x32}};
    const GUID point = {0x5B0C7E52, 0x3D1A, 0x4C8E, {0x9E, 0x61, 0x0F, 0x2A, 0x7B, 0x4C, 0x9D, 0x33}};
    // The constants include a negative one and one too large for 16 bits, so lost signs or
    // truncated values show.
    struct Case {
        const GUID* type;
        UINT index;
        const char* name;
        VARKIND kind;
        LONG value;  // the constant, or the field's offset
    } cases[] = {
        {&color, 0, "Red", VAR_CONST, 1},         {&color, 1, "Green", VAR_CONST, 42},
        {&color, 2, "Blue", VAR_CONST, -5},       {&color, 3, "Large", VAR_CONST, 0x12345678},
        {&point, 0, "x", VAR_PERINSTANCE, 0},     {&point, 1, "y", VAR_PERINSTANCE, 4},
    };
    for (const Case& c : cases) {
        ComRef<ITypeInfo> info = TypeOfGuid(library.Get(), *c.type);
        VARDESC* desc = nullptr;
        ASSERT_EQ(info->GetVarDesc(c.index, &desc), S_OK) << c.name;
        EXPECT_EQ(desc->varkind, c.kind) << c.name;
        // The constant and the offset share a union in VARDESC, so varkind decides which of them
        // may be read.
        if (c.kind == VAR_CONST) {
            EXPECT_EQ(desc->lpvarValue->vt, VT_I4) << c.name;
            EXPECT_EQ(desc->lpvarValue->lVal, c.value) << c.name;
        } else {
            EXPECT_EQ((LONG)desc->oInst, c.value) << c.name;
            EXPECT_EQ(desc->elemdescVar.tdesc.vt, VT_I4) << c.name;
        }
        Bstr name;
        // The member id comes from the description, which is why its release waits until after
        // this lookup.
        EXPECT_EQ(info->GetDocumentation(desc->memid, name.Receive(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(Narrow(name.Get()), c.name);
        info->ReleaseVarDesc(desc);
    }
    // Attributes returns a copy, so the plain numbers stay usable after the temporary type is
    // released at the end of this statement.
    TYPEATTR attr = Attributes(TypeOfGuid(library.Get(), point).Get());
    EXPECT_EQ(attr.typekind, TKIND_RECORD);
    // Two 4-byte fields, at offsets 0 and 4, make 8 bytes.
    EXPECT_EQ(attr.cbSizeInstance, 8u);
    EXPECT_EQ(attr.cVars, 2);
}
