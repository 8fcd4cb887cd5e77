// A peer that writes its frames itself, for what no well-behaved process sends: it says hello as
// this process (or as whoever it pretends to be), sends requests and reads replies, with every
// wait bounded by the patience.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/com/remote/endpoint.h"
#include "platform/posix/com/remote/frame.h"
#include "platform/posix/com/remote/marshal.h"
#include "platform/posix/com/remote/proxy_manager.h"
#include "tests/support/patience.h"

namespace raw_peer {

using namespace tarn::com;
using namespace tarn::com::remote;

// The activator's methods for another process, as the endpoint's own client sends them: the
// class object, and an instance that it makes.
constexpr uint32_t kActivateLocalServer = 1;
constexpr uint32_t kCreateLocalServerInstance = 2;

// A reference record as a reply carries it between processes.
struct Record {
    std::string endpoint;
    uint32_t apartment = 0;
    uint64_t object = 0;
    IID iid{};
    uint64_t token = 0;
};

class Stream {
public:
    explicit Stream(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool U32(uint32_t* value) { return Take(value, sizeof *value); }
    bool U64(uint64_t* value) { return Take(value, sizeof *value); }
    bool Take(void* out, size_t size)
    {
        if (size > m_bytes.size() - m_at) return false;
        std::memcpy(out, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }
    // A reference between processes: kind 2, endpoint, apartment, object, interface, token; or
    // kind 3, the same with the interface's layout after it, which a raw peer passes over.
    bool Reference(Record* record)
    {
        uint32_t kind = 0, length = 0;
        if (!U32(&kind) || (kind != 2 && kind != 3) || !U32(&length) || length > m_bytes.size() - m_at) return false;
        record->endpoint.assign(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
        m_at += length;
        if (!U32(&record->apartment) || !U64(&record->object) || !Take(&record->iid, sizeof(IID)) ||
            !U64(&record->token))
            return false;
        return kind == 2 || SkipLayout();
    }


private:
    bool SkipLayout()
    {
        uint32_t dispatch = 0, methods = 0;
        if (!U32(&dispatch) || !U32(&methods)) return false;
        for (uint32_t i = 0; i < methods; ++i) {
            uint32_t params = 0, word = 0;
            if (!U32(&params)) return false;
            for (uint32_t j = 0; j < 2 * params; ++j)
                if (!U32(&word)) return false;
        }
        return true;
    }

    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        const auto* p = reinterpret_cast<const uint8_t*>(&word);
        bytes.insert(bytes.end(), p, p + sizeof word);
    }
    return bytes;
}

inline void Append(std::vector<uint8_t>* bytes, const GUID& guid)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&guid);
    bytes->insert(bytes->end(), p, p + sizeof guid);
}

// A reference record as the object's own process writes it (no token).
inline std::vector<uint8_t> Reference(const std::string& endpoint, uint32_t apartment, uint64_t object, REFIID iid)
{
    auto bytes = Words({2, (uint32_t)endpoint.size()});
    bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
    auto more = Words({apartment, (uint32_t)object, (uint32_t)(object >> 32)});
    bytes.insert(bytes.end(), more.begin(), more.end());
    Append(&bytes, iid);
    auto token = Words({0, 0});
    bytes.insert(bytes.end(), token.begin(), token.end());
    return bytes;
}

// The same as a middleman passes on another process's object: with the token under which the
// middleman holds it until the receiver claims it.
inline std::vector<uint8_t> Passed(const std::string& endpoint, uint32_t apartment, uint64_t object, REFIID iid,
                                   uint64_t token)
{
    auto bytes = Reference(endpoint, apartment, object, iid);
    bytes.resize(bytes.size() - 8);
    auto more = Words({(uint32_t)token, (uint32_t)(token >> 32)});
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// A null interface pointer.
inline std::vector<uint8_t> Null() { return Words({0}); }

// This process's endpoint as it names itself in a hello.
inline std::string OwnEndpoint()
{
    std::string path;
    EndpointPath(&path);
    return path;
}

class RawPeer {
public:
    // Connects to `endpoint` and says hello as this process, unless `hello` says otherwise.
    explicit RawPeer(const std::string& endpoint, bool greet = true)
    {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, endpoint.data(), std::min(endpoint.size(), sizeof address.sun_path - 1));
        if (connect(m_socket, (sockaddr*)&address, sizeof address) != 0) {
            close(m_socket);
            m_socket = -1;
            return;
        }
        if (greet) Hello((uint32_t)getpid(), OwnEndpoint());
    }
    ~RawPeer()
    {
        if (m_socket >= 0) close(m_socket);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return m_socket >= 0; }
    int Socket() const { return m_socket; }

    static Frame HelloFrame(uint32_t pid, const std::string& endpoint)
    {
        Frame hello;
        hello.kind = FrameKind::Hello;
        hello.pid = pid;
        hello.endpoint = endpoint;
        return hello;
    }
    bool Hello(uint32_t pid, const std::string& endpoint) { return Send(HelloFrame(pid, endpoint)); }

    bool Send(const Frame& frame) { return SendBytes(EncodeFrame(frame)); }
    // Says hello and asks the activator for `clsid` in one send, as the runtime's own client
    // does on a new connection; the call id of the request.
    uint64_t HelloWithActivation(uint32_t method, REFCLSID clsid, REFIID iid)
    {
        std::vector<uint8_t> arguments;
        Append(&arguments, clsid);
        Append(&arguments, iid);
        Frame request = RequestFrame(0, 0, IID_IClassFactory, method, std::move(arguments), true);
        auto bytes = EncodeFrame(HelloFrame((uint32_t)getpid(), OwnEndpoint()));
        auto asked = EncodeFrame(request);
        bytes.insert(bytes.end(), asked.begin(), asked.end());
        return SendBytes(bytes) ? request.callId : 0;
    }
    bool SendBytes(const std::vector<uint8_t>& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t step = send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) return false;
            sent += (size_t)step;
        }
        return true;
    }

    // Sends a request; its call id, or 0 for one that wants no reply.
    // A request with the next call id, or none when no reply is wanted.
    Frame RequestFrame(uint32_t apartment, uint64_t object, REFIID iid, uint32_t method,
                       std::vector<uint8_t> arguments, bool wantReply)
    {
        Frame frame;
        frame.kind = FrameKind::Request;
        frame.callId = wantReply ? m_nextCall++ : 0;
        frame.request.apartment = apartment;
        frame.request.object = object;
        frame.request.iid = iid;
        frame.request.method = method;
        frame.request.arguments = std::move(arguments);
        return frame;
    }
    uint64_t Request(uint32_t apartment, uint64_t object, REFIID iid, uint32_t method,
                     std::vector<uint8_t> arguments, bool wantReply = true)
    {
        Frame frame = RequestFrame(apartment, object, iid, method, std::move(arguments), wantReply);
        return Send(frame) ? frame.callId : 0;
    }

    // The reply to `callId`; what else comes meanwhile goes to `meanwhile`, or is passed over.
    // False when the connection closes or nothing comes within the patience.
    bool Await(uint64_t callId, Frame* reply, const std::function<void(Frame&)>& meanwhile = {})
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        for (;;) {
            Frame frame;
            while (m_decoder.Next(&frame) == FrameDecoder::Result::Frame) {
                if (frame.kind == FrameKind::Reply && frame.callId == callId) {
                    *reply = std::move(frame);
                    return true;
                }
                if (meanwhile) meanwhile(frame);
                frame = Frame{};
            }
            if (!Receive(deadline)) return false;
        }
    }

    // The next frame that comes; false when the connection closes or nothing comes within the
    // patience.
    bool Next(Frame* frame)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        for (;;) {
            if (m_decoder.Next(frame) == FrameDecoder::Result::Frame) return true;
            if (!Receive(deadline)) return false;
        }
    }

    // Hands every frame that arrives within `milliseconds` to `each`, or until `enough` says so;
    // false once the connection is closed.
    bool Drain(int milliseconds, const std::function<void(Frame&)>& each,
               const std::function<bool()>& enough = {})
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        bool more = Receive(deadline, true);
        for (;;) {
            Frame frame;
            while (m_decoder.Next(&frame) == FrameDecoder::Result::Frame) {
                each(frame);
                frame = Frame{};
            }
            if (!more || (enough && enough())) return !m_closed;
            more = Receive(deadline);
        }
    }

    // Answers a call that the other end made to one of our objects.
    bool Answer(uint64_t callId, HRESULT result, std::vector<uint8_t> results = {})
    {
        Frame frame;
        frame.kind = FrameKind::Reply;
        frame.callId = callId;
        frame.delivered = S_OK;
        frame.reply.result = result;
        frame.reply.results = std::move(results);
        return Send(frame);
    }

    // Leaves at once, whatever is under way.
    void Close()
    {
        if (m_socket >= 0) close(m_socket);
        m_socket = -1;
        m_closed = true;
    }

    // Sends the request and waits for its reply; the delivery result, or RPC_E_DISCONNECTED.
    HRESULT Call(uint32_t apartment, uint64_t object, REFIID iid, uint32_t method, std::vector<uint8_t> arguments,
                 Reply* reply)
    {
        uint64_t id = Request(apartment, object, iid, method, std::move(arguments));
        Frame frame;
        if (!id || !Await(id, &frame)) return RPC_E_DISCONNECTED;
        *reply = std::move(frame.reply);
        return frame.delivered;
    }

    // The class object that the endpoint's activator hands out, as a record; naming `apartment`.
    HRESULT Activate(REFCLSID clsid, REFIID iid, Record* record, uint32_t apartment = 0)
    {
        std::vector<uint8_t> arguments;
        Append(&arguments, clsid);
        Append(&arguments, iid);
        Reply reply;
        HRESULT hr = Call(apartment, 0, IID_IClassFactory, kActivateLocalServer, arguments, &reply);
        if (FAILED(hr)) return hr;
        if (FAILED(reply.result)) return reply.result;
        Stream in(reply.results);
        return in.Reference(record) ? S_OK : RPC_E_INVALID_DATA;
    }

    // IClassFactory::CreateInstance through a record of the class object.
    HRESULT Create(const Record& factory, REFIID iid, Record* made)
    {
        std::vector<uint8_t> arguments;
        Append(&arguments, iid);
        auto wanted = Words({1});
        arguments.insert(arguments.end(), wanted.begin(), wanted.end());
        Reply reply;
        HRESULT hr = Call(factory.apartment, factory.object, IID_IClassFactory, 3, arguments, &reply);
        if (FAILED(hr)) return hr;
        if (FAILED(reply.result)) return reply.result;
        Stream in(reply.results);
        return in.Reference(made) ? S_OK : RPC_E_INVALID_DATA;
    }

    // A count change on the stub of `record` (kRemoteAddRef or kRemoteRelease); the method's result.
    HRESULT Count(const Record& record, uint32_t method, uint32_t count)
    {
        Reply reply;
        HRESULT hr = Call(record.apartment, record.object, IID_IRemoteControl, method, Words({count}), &reply);
        return FAILED(hr) ? hr : reply.result;
    }

    // True when the other end closes the connection within the patience.
    bool ClosedByPeer()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        while (Receive(deadline)) {
        }
        return m_closed;
    }

private:
    // Reads what arrives before the deadline; false at the deadline or when the connection closed.
    // `look`: read what is there already even when the deadline has passed.
    bool Receive(std::chrono::steady_clock::time_point deadline, bool look = false)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{m_socket, POLLIN, 0};
        if (left.count() <= 0 && !look) return false;
        int ready = poll(&watched, 1, (int)std::max<int64_t>(0, left.count()));
        // A signal (the fuzzer's alarm, a child's end) is no answer and no end: look again.
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        uint8_t buffer[64 * 1024];
        ssize_t got = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_decoder.Feed(buffer, (size_t)got);
        return true;
    }

    int m_socket = -1;
    uint64_t m_nextCall = 1;
    FrameDecoder m_decoder;
    bool m_closed = false;
};

}  // namespace raw_peer
