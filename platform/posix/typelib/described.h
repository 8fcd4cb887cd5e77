// A type rebuilt from what any ITypeInfo tells through its public methods, so that Invoke can
// run on an object of this process when the type information itself lives in another.
#pragma once

#include <memory>

#include "typelib/model.h"

namespace tarn::typelib {

struct DescribedType {
    Library library;  // only its pointer size is read
    TypeDescription type;
};

// A copy of the type's TYPEATTR, its own to keep: the schema, which the release frees, is left out.
HRESULT CopyTypeAttr(ITypeInfo* info, TYPEATTR* copy);

// For a dual interface's dispatch view, the interface behind it.
HRESULT DescribeType(ITypeInfo* info, std::shared_ptr<const DescribedType>* described);

HRESULT InvokeDescribed(const DescribedType& described, void* instance, MEMBERID member, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

}  // namespace tarn::typelib
