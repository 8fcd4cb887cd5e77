#include "com/remote/frame.h"

#include <cstring>

namespace tarn::com::remote {
namespace {

class Out {
public:
    explicit Out(std::vector<uint8_t>* bytes) : m_bytes(bytes) {}
    void Raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes->insert(m_bytes->end(), p, p + size);
    }
    void U16(uint16_t value) { Raw(&value, sizeof value); }
    void U32(uint32_t value) { Raw(&value, sizeof value); }
    void U64(uint64_t value) { Raw(&value, sizeof value); }
    void Blob(const std::vector<uint8_t>& bytes)
    {
        U32((uint32_t)bytes.size());
        Raw(bytes.data(), bytes.size());
    }

private:
    std::vector<uint8_t>* m_bytes;
};

// Reads a body; every read checks what is left, and the body must be used up exactly.
class In {
public:
    In(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    bool Raw(void* out, size_t size)
    {
        if (size > m_left) return false;
        if (size) std::memcpy(out, m_data, size);
        m_data += size;
        m_left -= size;
        return true;
    }
    bool U32(uint32_t* value) { return Raw(value, sizeof *value); }
    bool U64(uint64_t* value) { return Raw(value, sizeof *value); }
    bool Blob(std::vector<uint8_t>* bytes)
    {
        uint32_t size = 0;
        if (!U32(&size) || size > m_left) return false;
        bytes->assign(m_data, m_data + size);
        m_data += size;
        m_left -= size;
        return true;
    }
    bool Text(std::string* text, uint32_t limit)
    {
        uint32_t size = 0;
        if (!U32(&size) || size > limit || size > m_left) return false;
        text->assign(reinterpret_cast<const char*>(m_data), size);
        m_data += size;
        m_left -= size;
        // A path with a NUL in it would name another file than it shows.
        return text->find('\0') == std::string::npos;
    }
    bool Done() const { return m_left == 0; }

private:
    const uint8_t* m_data;
    size_t m_left;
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
        return in.Blob(&frame->reply.results) && in.Blob(&frame->reply.error);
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
    Out out(&bytes);
    out.U32(kFrameMagic);
    out.U16(kFrameVersion);
    out.U16((uint16_t)frame.kind);
    out.U32(0);  // the body's length, filled in below
    out.U32(0);  // reserved
    EncodeBody(frame, out);
    uint32_t length = (uint32_t)(bytes.size() - kFrameHeaderSize);
    std::memcpy(bytes.data() + 8, &length, sizeof length);
    return bytes;
}

void FrameDecoder::Feed(const uint8_t* data, size_t size)
{
    if (m_broken || size == 0) return;
    // What was taken already goes before the buffer grows again.
    if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + (ptrdiff_t)m_start);
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
}

FrameDecoder::Result FrameDecoder::Next(Frame* frame)
{
    if (m_broken) return Result::Malformed;
    size_t available = m_buffer.size() - m_start;
    if (available < kFrameHeaderSize) return Result::NeedMore;
    const uint8_t* header = m_buffer.data() + m_start;
    uint32_t magic, length, reserved;
    uint16_t version, kind;
    std::memcpy(&magic, header, 4);
    std::memcpy(&version, header + 4, 2);
    std::memcpy(&kind, header + 6, 2);
    std::memcpy(&length, header + 8, 4);
    std::memcpy(&reserved, header + 12, 4);
    bool knownKind = kind >= (uint16_t)FrameKind::Hello && kind <= (uint16_t)FrameKind::Description;
    if (magic != kFrameMagic || version != kFrameVersion || reserved != 0 || !knownKind || length > kMaxFrameBody) {
        m_broken = true;
        return Result::Malformed;
    }
    if (available - kFrameHeaderSize < length) return Result::NeedMore;
    *frame = Frame{};
    In in(header + kFrameHeaderSize, length);
    if (!DecodeBody((FrameKind)kind, in, frame) || !in.Done()) {
        m_broken = true;
        return Result::Malformed;
    }
    m_start += kFrameHeaderSize + length;
    return Result::Frame;
}

}  // namespace tarn::com::remote
