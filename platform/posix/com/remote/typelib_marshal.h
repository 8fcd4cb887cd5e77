// Proxies and stubs made from a registered type library, for interfaces that name the OLE
// Automation marshaler under HKCR\Interface\{iid}\ProxyStubClsid32 (dual and oleautomation
// interfaces). Only integers, BSTRs and interface pointers travel, [in] or [out], at most six
// per method; an interface with anything else gets no proxy (E_NOINTERFACE).
#pragma once

#include <memory>

#include "com/remote/marshal.h"
#include "com/remote/typelib_layout.h"

namespace tarn::com {

// The marshaler for `iid` from its type library; false when there is none to be made.
bool FindTypeLibMarshaler(REFIID iid, InterfaceMarshaler* marshaler);

// The layout that this process's own marshaler has for `iid`; null until it has read one.
std::shared_ptr<const InterfaceLayout> KnownLayout(REFIID iid);

// Makes proxies from the layout that the object's own process described (ProxyManager::Offer).
InterfaceMarshaler OfferedLayoutMarshaler();

}  // namespace tarn::com
