/*
 * Keeps at most one planned failure per service in a table behind one mutex. Tests plant the plans
 * and a service asks Take at its start, which uses up a single failure but leaves a lasting one
 * for Reset.
 */
#include "base/faults.h"

#include <array>
#include <mutex>
#include <optional>

namespace tarn::faults {
namespace {

constexpr unsigned kPoints = static_cast<unsigned>(Point::Count);

// Expands the same list as the enum, so a point's value is also its index here.
#define TARN_FAULT_POINT_TEXT(name) #name,
constexpr const char* kNames[kPoints] = {TARN_FAULT_POINTS(TARN_FAULT_POINT_TEXT)};
#undef TARN_FAULT_POINT_TEXT

struct Plan {
    uint32_t code;
    unsigned skip;
    bool always;
};

struct Plans {
    std::mutex lock;
    std::array<std::optional<Plan>, kPoints> byPoint;
};

Plans& AllPlans()
{
    // Built on first use, so a service called during static initialization can already ask.
    static Plans plans;
    return plans;
}

void Plant(Point service, const Plan& plan)
{
    Plans& plans = AllPlans();
    std::lock_guard<std::mutex> guard(plans.lock);
    plans.byPoint[static_cast<unsigned>(service)] = plan;
}

}  // namespace

const char* Name(Point service)
{
    unsigned index = static_cast<unsigned>(service);
    return index < kPoints ? kNames[index] : "?";
}

void FailNext(Point service, uint32_t code, unsigned skip) { Plant(service, Plan{code, skip, false}); }

void FailAlways(Point service, uint32_t code) { Plant(service, Plan{code, 0, true}); }

void Reset()
{
    Plans& plans = AllPlans();
    std::lock_guard<std::mutex> guard(plans.lock);
    plans.byPoint.fill(std::nullopt);
}

bool Take(Point service, uint32_t* code)
{
    Plans& plans = AllPlans();
    std::lock_guard<std::mutex> guard(plans.lock);
    auto& slot = plans.byPoint[static_cast<unsigned>(service)];
    if (!slot) return false;
    if (slot->skip > 0) {
        // With skip 2, two calls pass and the third fails.
        --slot->skip;
        return false;
    }
    if (code) *code = slot->code;
    if (!slot->always) slot.reset();
    return true;
}

}  // namespace tarn::faults
