// Proxies and stubs made from a registered type library, for interfaces that name the OLE
// Automation marshaler under HKCR\Interface\{iid}\ProxyStubClsid32 (dual and oleautomation
// interfaces). Only integers, BSTRs and interface pointers travel, [in] or [out], at most six
// per method; an interface with anything else gets no proxy (E_NOINTERFACE).
#pragma once

#include "com/remote/marshal.h"

namespace tarn::com {

// The marshaler for `iid` from its type library; false when there is none to be made.
bool FindTypeLibMarshaler(REFIID iid, InterfaceMarshaler* marshaler);

}  // namespace tarn::com
