// The caller's side of a remote object counts the stub references that records of another
// process bring; those counts are input.
#include <gtest/gtest.h>

#include "platform/posix/com/remote/channel.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "platform/system.h"

namespace {

using tarn::com::ProxyManager;

TEST(ProxyManagerCounts, ReferencesBroughtPastTheCounterAreRefusedAndChangeNothing)
{
    // Nothing listens there: the last release finds no connection to tell.
    const std::string endpoint = "/nonexistent/endpoint-1-1";
    struct Step {
        uint32_t brought;
        HRESULT expected;
    } steps[] = {
        {UINT32_MAX - 1, S_OK}, {1, S_OK}, {1, RPC_E_INVALID_DATA}, {UINT32_MAX, RPC_E_INVALID_DATA}, {0, S_OK}, {1, RPC_E_INVALID_DATA},
    };
    std::vector<ProxyManager*> held;
    for (const Step& step : steps) {
        ProxyManager* manager = nullptr;
        EXPECT_EQ(step.expected, ProxyManager::Attach(endpoint, 2, 7, step.brought, &manager)) << step.brought;
        EXPECT_EQ(SUCCEEDED(step.expected), manager != nullptr);
        if (manager) held.push_back(manager);
    }
    // One manager for the object throughout, which each success handed out once more.
    ASSERT_FALSE(held.empty());
    for (ProxyManager* manager : held) EXPECT_EQ(held.front(), manager);
    for (ProxyManager* manager : held) manager->Release();
}

}  // namespace
