// The one seam through which a call reaches an object in another apartment. A call
// travels as bytes (object, interface, method, marshalled arguments) and comes back as
// bytes (result, marshalled out-values, the callee's error object), so a channel can
// carry it without looking inside: to a thread's message loop, straight to a free-threaded
// object, or over a connection's socket to another process.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/types.h"

// What a call between apartments or processes may answer besides the method's own result.
#define RPC_E_INVALID_DATA ((HRESULT)0x8001010F)
#define RPC_E_SERVERCALL_RETRYLATER ((HRESULT)0x8001010A)

namespace tarn::com::remote {
class Connection;
}

namespace tarn::com {

struct Request {
    uint32_t apartment = 0;
    uint64_t object = 0;  // 0: the apartment's activator
    IID iid{};
    uint32_t method = 0;  // the slot in the interface's table
    std::vector<uint8_t> arguments;
    // The connection a request from another process came on; it owns what the call hands out.
    std::shared_ptr<remote::Connection> from;
};

struct Reply {
    HRESULT result = S_OK;
    std::vector<uint8_t> results;
    std::vector<uint8_t> error;  // the callee's error object; empty when it set none
    // Where in `results` the interface references start, so that a caller who no longer
    // waits for the reply can still release what it carries.
    std::vector<uint32_t> references;
};

class Channel {
public:
    virtual ~Channel() = default;
    // Runs the request in its apartment and fills the reply. A failure (RPC_E_DISCONNECTED)
    // means the call did not run; the method's own result is in the reply.
    virtual HRESULT Deliver(const Request& request, Reply* reply) = 0;
};

// The channel to an apartment of this process.
std::shared_ptr<Channel> ChannelTo(uint32_t apartment);

// The receiving end: runs a request on the calling thread, which must be the apartment's.
// Fails as Deliver does when the apartment is gone.
HRESULT Dispatch(const Request& request, Reply* reply);

}  // namespace tarn::com
