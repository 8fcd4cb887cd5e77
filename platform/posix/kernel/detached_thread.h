// Threads of the runtime's own that nobody joins: readers of connections, the workers of
// free-threaded requests. Their creation can fail like any thread's, and the caller answers for it.
#pragma once

#include <functional>

namespace tarn::kernel {

// Runs `body` on a new thread; false when none can be made (a planned CreateThread failure
// included), and `body` is dropped unrun.
bool StartDetached(std::function<void()> body);

}  // namespace tarn::kernel
