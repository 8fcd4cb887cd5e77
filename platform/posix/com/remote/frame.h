// The bytes between two processes: frames with a fixed header (magic, version, kind, body
// length) and a body whose every field is checked. A decoder that meets anything it does not
// expect says so, and the connection that carried it is closed; nothing else is affected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/remote/channel.h"

namespace tarn::com::remote {

constexpr uint32_t kFrameMagic = 0x4E524154;  // "TARN"
constexpr uint16_t kFrameVersion = 1;
constexpr size_t kFrameHeaderSize = 16;
// A call's arguments are bounded by what a process may sensibly hold for another.
constexpr uint32_t kMaxFrameBody = 16 * 1024 * 1024;
constexpr uint32_t kMaxEndpointPath = 4096;
constexpr uint32_t kMaxDescribedClasses = 4096;

enum class FrameKind : uint16_t {
    Hello = 1,        // who is at the other end: pid and endpoint path
    Request = 2,      // a call; call id 0 asks for no reply
    Reply = 3,
    Claimed = 4,      // a reference that came through a middleman now has its own count
    Describe = 5,
    Description = 6,
};

struct Frame {
    FrameKind kind = FrameKind::Hello;
    uint64_t callId = 0;  // Request, Reply, Describe, Description
    // Hello
    uint32_t pid = 0;
    std::string endpoint;
    // Request
    Request request;
    // Reply
    HRESULT delivered = S_OK;
    Reply reply;
    // Claimed
    uint64_t token = 0;
    // Description
    uint64_t startTime = 0;
    uint32_t connections = 0;
    std::vector<CLSID> classes;
};

// The whole frame, header and body.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// Cuts frames out of a byte stream as it arrives.
class FrameDecoder {
public:
    enum class Result { Frame, NeedMore, Malformed };

    void Feed(const uint8_t* data, size_t size);
    // The next whole frame; Malformed stays Malformed.
    Result Next(Frame* frame);
    // The bytes fed and not yet cut into frames.
    size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool broken_ = false;
};

}  // namespace tarn::com::remote
