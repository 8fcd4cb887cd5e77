#include "base/faults.h"

#include <map>
#include <mutex>
#include <string>

namespace tarn::faults {
namespace {

struct Plan {
    uint32_t code;
    unsigned skip;
    bool always;
};

std::mutex& PlansLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, Plan>& Plans()
{
    static std::map<std::string, Plan> plans;
    return plans;
}

}  // namespace

void FailNext(const char* service, uint32_t code, unsigned skip)
{
    std::lock_guard<std::mutex> guard(PlansLock());
    Plans()[service] = Plan{code, skip, false};
}

void FailAlways(const char* service, uint32_t code)
{
    std::lock_guard<std::mutex> guard(PlansLock());
    Plans()[service] = Plan{code, 0, true};
}

void Reset()
{
    std::lock_guard<std::mutex> guard(PlansLock());
    Plans().clear();
}

bool Take(const char* service, uint32_t* code)
{
    std::lock_guard<std::mutex> guard(PlansLock());
    auto& plans = Plans();
    if (plans.empty()) return false;
    auto it = plans.find(service);
    if (it == plans.end()) return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    if (code) *code = it->second.code;
    if (!it->second.always) plans.erase(it);
    return true;
}

}  // namespace tarn::faults
