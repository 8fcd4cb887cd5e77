// The two interfaces of the OLE Automation library that libraries import for their bases. Our
// platform has no registered stdole2.tlb, so imports of it fall back to these descriptions:
// names, identifiers, table sizes and bases, without function descriptions.
#include "typelib/objects.h"

namespace tarn::typelib {

const GUID LIBID_StandardOle = {0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::shared_ptr<const Library> StandardOleLibrary()
{
    static const std::shared_ptr<const Library> library = [] {
        auto ole = std::make_shared<Library>();
        ole->libid = LIBID_StandardOle;
        ole->major = 2;
        ole->name = u"stdole";
        ole->docString = u"OLE Automation";

        TypeDescription unknown;
        unknown.kind = TKIND_INTERFACE;
        unknown.guid = IID_IUnknown;
        unknown.name = u"IUnknown";
        unknown.flags = TYPEFLAG_FHIDDEN;
        unknown.instanceSize = 4;
        unknown.vtableSize = 3 * 4;

        TypeDescription dispatch = unknown;
        dispatch.guid = IID_IDispatch;
        dispatch.name = u"IDispatch";
        dispatch.vtableSize = 7 * 4;
        dispatch.implTypes.push_back({0, 0});  // IUnknown, the first record

        ole->types.push_back(std::move(unknown));
        ole->types.push_back(std::move(dispatch));
        return std::shared_ptr<const Library>(std::move(ole));
    }();
    return library;
}

}  // namespace tarn::typelib
