// Calls a method through its object's table the way the C++ ABI calls a virtual method: the
// object first, then each argument as one pointer-sized word or a VARIANT by value. ITypeInfo's
// Invoke and the type-library marshaler's stubs both call slots through this one helper.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oleauto/oleauto.h"

// The parameter lists built here match the callee's own only where every integer and pointer
// argument takes one word and a VARIANT goes by value as a C++ caller passes it; that holds for
// the System V x86-64 and AArch64 ABIs, the processors this was written for.
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "slot calls are written for the x86-64 and AArch64 calling conventions only"
#endif

namespace tarn::typelib {

constexpr size_t kMaxSlotArguments = 8;

struct SlotArgument {
    bool isVariant = false;
    uintptr_t word = 0;
    VARIANT variant{};
};

// E_NOTIMPL beyond kMaxSlotArguments arguments.
template <typename... Done>
HRESULT CallSlot(void* function, void* instance, const SlotArgument* next, size_t left, Done... done)
{
    if (left == 0) return reinterpret_cast<HRESULT (*)(void*, Done...)>(function)(instance, done...);
    if constexpr (sizeof...(Done) < kMaxSlotArguments) {
        if (next->isVariant) return CallSlot(function, instance, next + 1, left - 1, done..., next->variant);
        return CallSlot(function, instance, next + 1, left - 1, done..., next->word);
    } else {
        return E_NOTIMPL;
    }
}

}  // namespace tarn::typelib
