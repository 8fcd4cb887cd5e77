// The type-library owners by their former names, for the marshaling code until it takes the
// family in platform/owners.h itself.
#pragma once

#include "platform/owners.h"

namespace tarn::typelib {

template <typename T>
class Ref : public ComRef<T> {
public:
    using ComRef<T>::ComRef;
    T** Out() { return this->Receive(); }
};

}  // namespace tarn::typelib
