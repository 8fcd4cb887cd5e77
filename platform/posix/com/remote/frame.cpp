/*
 * Turns a Frame into the bytes sent to another process and cuts such bytes back into Frames.
 * EncodeFrame writes a 16-byte header, lets EncodeBody append the fields of the frame's kind, then
 * fills in the body's length. On the other side Feed collects bytes in whatever pieces they come,
 * and Next checks the header, waits for the whole body and has DecodeBody read it. EncodeBody and
 * DecodeBody must name the same fields in the same order, since nothing in the bytes labels them.
 * One malformed frame ends the decoder for good, because the start of the next can no longer be
 * trusted.
 */
#include "com/remote/frame.h"

#include <cstring>

namespace tarn::com::remote {
namespace {

class Out {
public:
    explicit Out(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
    void Raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_->insert(bytes_->end(), p, p + size);
    }
    // Integers are copied as they lie in memory, so both ends must share a byte order.
    void U16(uint16_t value) { Raw(&value, sizeof value); }
    void U32(uint32_t value) { Raw(&value, sizeof value); }
    void U64(uint64_t value) { Raw(&value, sizeof value); }
    // The length goes first as 32 bits: three bytes of content take seven in the body.
    void Blob(const std::vector<uint8_t>& bytes)
    {
        U32((uint32_t)bytes.size());
        Raw(bytes.data(), bytes.size());
    }

private:
    std::vector<uint8_t>* bytes_;
};

// Reads a body; every read checks what is left, and the body must be used up exactly.
class In {
public:
    In(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool Raw(void* out, size_t size)
    {
        if (size > left_) return false;
        if (size) std::memcpy(out, data_, size);
        data_ += size;
        left_ -= size;
        return true;
    }
    bool U32(uint32_t* value) { return Raw(value, sizeof *value); }
    bool U64(uint64_t* value) { return Raw(value, sizeof *value); }
    bool Blob(std::vector<uint8_t>* bytes)
    {
        uint32_t size = 0;
        // The length is held against what is left before anything is allocated: with 10 bytes
        // remaining after it, a length of 11 fails.
        if (!U32(&size) || size > left_) return false;
        bytes->assign(data_, data_ + size);
        data_ += size;
        left_ -= size;
        return true;
    }
    bool Text(std::string* text, uint32_t limit)
    {
        uint32_t size = 0;
        if (!U32(&size) || size > limit || size > left_) return false;
        text->assign(reinterpret_cast<const char*>(data_), size);
        data_ += size;
        left_ -= size;
        // A path with a NUL in it would name another file than it shows.
        return text->find('\0') == std::string::npos;
    }
    bool Done() const { return left_ == 0; }

private:
    const uint8_t* data_;
    size_t left_;
};

void EncodeBody(const Frame& frame, Out& out)
{
    switch (frame.kind) {
    case FrameKind::Hello:
        out.U32(frame.pid);
        out.U32((uint32_t)frame.endpoint.size());
        out.Raw(frame.endpoint.data(), frame.endpoint.size());
        return;
    case FrameKind::Request:
        out.U64(frame.callId);
        out.U32(frame.request.apartment);
        out.U64(frame.request.object);
        out.Raw(&frame.request.iid, sizeof(IID));
        out.U32(frame.request.method);
        out.Blob(frame.request.arguments);
        return;
    case FrameKind::Reply:
        out.U64(frame.callId);
        out.U32((uint32_t)frame.delivered);
        out.U32((uint32_t)frame.reply.result);
        out.Blob(frame.reply.results);
        out.Blob(frame.reply.error);
        // Only when there are any, so a reply without references keeps its old form.
        if (frame.reply.references.empty()) return;
        out.U32((uint32_t)frame.reply.references.size());
        for (uint32_t at : frame.reply.references) out.U32(at);
        return;
    case FrameKind::Claimed:
        out.U64(frame.token);
        return;
    case FrameKind::Describe:
        out.U64(frame.callId);
        return;
    case FrameKind::Description:
        out.U64(frame.callId);
        out.U32(frame.pid);
        out.U64(frame.startTime);
        out.U32(frame.connections);
        out.U32((uint32_t)frame.classes.size());
        for (const CLSID& clsid : frame.classes) out.Raw(&clsid, sizeof clsid);
        return;
    }
}

// True means only that the fields were read; Next still checks that no bytes remain. On false the
// frame may be partly filled. A call id of 0 is accepted for Request alone, as the other kinds
// that carry one have to match a call.
bool DecodeBody(FrameKind kind, In& in, Frame* frame)
{
    frame->kind = kind;
    uint32_t value = 0;
    switch (kind) {
    case FrameKind::Hello:
        return in.U32(&frame->pid) && in.Text(&frame->endpoint, kMaxEndpointPath);
    case FrameKind::Request:
        return in.U64(&frame->callId) && in.U32(&frame->request.apartment) && in.U64(&frame->request.object) &&
               in.Raw(&frame->request.iid, sizeof(IID)) && in.U32(&frame->request.method) &&
               in.Blob(&frame->request.arguments);
    case FrameKind::Reply:
        if (!in.U64(&frame->callId) || frame->callId == 0) return false;
        if (!in.U32(&value)) return false;
        frame->delivered = (HRESULT)value;
        if (!in.U32(&value)) return false;
        frame->reply.result = (HRESULT)value;
        if (!in.Blob(&frame->reply.results) || !in.Blob(&frame->reply.error)) return false;
        // A body that ends here has no references. A count of 0 is refused below, so that case has
        // a single form.
        if (in.Done()) return true;
        // Each reference takes more than four bytes of the results, and starts inside them.
        if (!in.U32(&value) || value == 0 || value > frame->reply.results.size() / 4) return false;
        // The count was bounded by the results: 20 bytes of them allow at most 5 references, so a
        // short body cannot force a large allocation.
        frame->reply.references.resize(value);
        for (uint32_t& at : frame->reply.references)
            if (!in.U32(&at) || at >= frame->reply.results.size()) return false;
        return true;
    case FrameKind::Claimed:
        return in.U64(&frame->token) && frame->token != 0;
    case FrameKind::Describe:
        return in.U64(&frame->callId) && frame->callId != 0;
    case FrameKind::Description: {
        uint32_t count = 0;
        if (!in.U64(&frame->callId) || frame->callId == 0 || !in.U32(&frame->pid) || !in.U64(&frame->startTime) ||
            !in.U32(&frame->connections) || !in.U32(&count) || count > kMaxDescribedClasses)
            return false;
        frame->classes.resize(count);
        for (CLSID& clsid : frame->classes)
            if (!in.Raw(&clsid, sizeof clsid)) return false;
        return true;
    }
    }
    return false;
}

}  // namespace

std::vector<uint8_t> EncodeFrame(const Frame& frame)
{
    std::vector<uint8_t> bytes;
    // One allocation for the usual frame: the fixed fields with room to spare, and the blobs.
    bytes.reserve(kFrameHeaderSize + 64 + frame.endpoint.size() + frame.request.arguments.size() +
                  frame.reply.results.size() + frame.reply.error.size() + frame.classes.size() * sizeof(CLSID));
    Out out(&bytes);
    out.U32(kFrameMagic);
    out.U16(kFrameVersion);
    out.U16((uint16_t)frame.kind);
    out.U32(0);  // the body's length, filled in below
    out.U32(0);  // reserved
    EncodeBody(frame, out);
    // A Hello with a 5-byte endpoint has a body of 4 + 4 + 5 = 13 bytes, in a frame of 29.
    uint32_t length = (uint32_t)(bytes.size() - kFrameHeaderSize);
    // Offset 8 follows the magic (4), version (2) and kind (2). The pointer is taken after the
    // last append, which may have moved the buffer.
    std::memcpy(bytes.data() + 8, &length, sizeof length);
    return bytes;
}

void FrameDecoder::Feed(const uint8_t* data, size_t size)
{
    if (broken_ || size == 0) return;
    // What was taken already goes before the buffer grows again.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        // Waiting until half is taken keeps the copying low: with 60 of 100 bytes taken, 40 move;
        // with 40 taken, nothing moves yet.
        buffer_.erase(buffer_.begin(), buffer_.begin() + (ptrdiff_t)start_);
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

// One Feed may complete several frames, so call this until it gives NeedMore. That result consumes
// nothing and leaves the caller's frame untouched.
FrameDecoder::Result FrameDecoder::Next(Frame* frame)
{
    if (broken_) return Result::Malformed;
    size_t available = buffer_.size() - start_;
    if (available < kFrameHeaderSize) return Result::NeedMore;
    const uint8_t* header = buffer_.data() + start_;
    uint32_t magic, length, reserved;
    uint16_t version, kind;
    // Copied out because a frame may start at an offset that does not suit a direct integer read.
    std::memcpy(&magic, header, 4);
    std::memcpy(&version, header + 4, 2);
    std::memcpy(&kind, header + 6, 2);
    std::memcpy(&length, header + 8, 4);
    std::memcpy(&reserved, header + 12, 4);
    // Relies on the kinds being numbered without gaps; a kind added after Description must move
    // the upper end.
    bool knownKind = kind >= (uint16_t)FrameKind::Hello && kind <= (uint16_t)FrameKind::Description;
    // The length is judged from the header alone, so an oversized frame is refused before its body
    // is waited for.
    if (magic != kFrameMagic || version != kFrameVersion || reserved != 0 || !knownKind || length > kMaxFrameBody) {
        broken_ = true;
        return Result::Malformed;
    }
    // Cannot wrap, as a whole header is known to be there.
    if (available - kFrameHeaderSize < length) return Result::NeedMore;
    *frame = Frame{};
    // Reads straight from the buffer, limited to this body, so a bad field cannot reach into the
    // next frame.
    In in(header + kFrameHeaderSize, length);
    if (!DecodeBody((FrameKind)kind, in, frame) || !in.Done()) {
        broken_ = true;
        return Result::Malformed;
    }
    // The bytes are only passed over here; a later Feed drops them.
    start_ += kFrameHeaderSize + length;
    return Result::Frame;
}

}  // namespace tarn::com::remote
