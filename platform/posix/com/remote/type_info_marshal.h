// ITypeInfo and ITypeLib between processes. Type information is read-only and safe on any
// thread, so within one process the object itself still travels; another process gets a proxy.
// What the proxy hands out (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR) is a copy in the caller's
// process, and its release frees that copy without a call. AddressOfMember and CreateInstance
// answer E_NOTIMPL; Invoke runs here, on the caller's own object, from the descriptions.
#pragma once

#include "com/remote/marshal.h"

namespace tarn::com {

InterfaceMarshaler TypeInfoMarshaler();
InterfaceMarshaler TypeLibMarshaler();

}  // namespace tarn::com
