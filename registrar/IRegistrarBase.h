// The registrar's interface: the named replacement values that a registry script refers to
// as %NAME%. It looks like COM but the object behind it is not reference-counted.
#pragma once

#include "platform/system.h"

struct IRegistrarBase : public IUnknown {
    STDMETHOD(PutReplacement)(LPCOLESTR name, LPCOLESTR value) PURE;
    STDMETHOD(ResetReplacements)() PURE;
};
