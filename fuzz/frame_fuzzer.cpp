// The frame decoder over bytes as a peer process might send them, cut into pieces the way
// a socket may deliver them. Every frame it accepts must encode back to the bytes it came from.
#include <cstdlib>
#include <cstring>

#include "com/remote/frame.h"

using namespace tarn::com::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses how the stream is cut.
    size_t piece = (size_t)data[0] + 1;
    ++data;
    --size;
    FrameDecoder decoder;
    size_t fed = 0, used = 0;
    while (fed < size) {
        size_t step = piece < size - fed ? piece : size - fed;
        decoder.Feed(data + fed, step);
        fed += step;
        Frame frame;
        FrameDecoder::Result result;
        while ((result = decoder.Next(&frame)) == FrameDecoder::Result::Frame) {
            std::vector<uint8_t> again = EncodeFrame(frame);
            if (again.size() > size - used || std::memcmp(again.data(), data + used, again.size()) != 0) std::abort();
            used += again.size();
        }
        if (result == FrameDecoder::Result::Malformed) return 0;
    }
    return 0;
}
