// The reference count of an object of the layer that deletes itself with its last Release.
// One count serves every interface the object derives from.
#pragma once

#include <atomic>

#include "base/types.h"

namespace tarn {

template <typename Self, typename... Interfaces>
class RefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        ULONG left = --references_;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace tarn
