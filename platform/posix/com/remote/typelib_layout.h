// The shape of an interface as a registered type library describes it, reduced to what the
// type-library marshaler carries: integers, BSTRs and interface pointers, in or out.
#pragma once

#include <cstdint>
#include <vector>

#include "oleauto/oleauto.h"

namespace tarn::com {

// At most this many parameters per method: they all travel in integer registers or words.
constexpr size_t kMaxCarriedParams = 6;
// Slots of the widest table the marshaler builds.
constexpr uint32_t kMaxCarriedSlots = 64;

struct CarriedParam {
    VARTYPE vt = VT_EMPTY;  // for an [out] parameter, the type it points to
    bool out = false;
};

struct CarriedMethod {
    std::vector<CarriedParam> params;
};

struct InterfaceLayout {
    bool dispatch = false;     // slots 3 to 6 are IDispatch's
    uint32_t firstSlot = 3;    // the first slot past IUnknown (and IDispatch)
    std::vector<CarriedMethod> methods;  // slot firstSlot + i
    uint32_t SlotCount() const { return firstSlot + (uint32_t)methods.size(); }
};

// True for a layout that reading a library could give: slots and types that the marshaler
// carries, and no more of them than it builds.
bool IsCarriedLayout(const InterfaceLayout& layout);

// Reads HKCR\Interface\{iid}: the Automation marshaler must be named for it and its type
// library must describe every slot with types we carry. Anything else gives E_NOINTERFACE.
HRESULT ReadInterfaceLayout(REFIID iid, InterfaceLayout* layout);

}  // namespace tarn::com
