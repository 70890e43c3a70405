// The recording's frame parser and numbering on any byte stream from the
// board, fed in pieces whose sizes the input chooses.
//
// Fed whole or in pieces, each frame the parser hands out is one the encoder
// makes of the same content, found as it stands in the input, after the one
// before it (the two may differ only where a good frame holds another whole
// one, which the firmware's frames do only when a check matches by chance);
// and the numbering gives every sample a value of 10 bits or
// marks it lost, and counts each lost one.
#include "fuzz/harness.h"

#include "recording/stream.h"

#include <cstring>
#include <vector>

using namespace recording;

namespace {

std::string encoded(const frame& f)
{
    switch (f.type) {
    case wire::FRAME_SAMPLES: {
        uint16_t s[wire::SAMPLES_PER_FRAME];
        unpack_samples(f, s);
        return samples_frame(f.index, s, f.count);
    }
    case wire::FRAME_EDGES: {
        edge_item e[wire::EDGES_PER_FRAME];
        unpack_edges(f, e);
        return edges_frame(f.index, e, f.count);
    }
    case wire::FRAME_TRIGGER:
        return trigger_frame(f.index);
    default:
        return end_frame(unpack_end(f));
    }
}

std::vector<std::string> frames_of(const uint8_t* data, size_t size, size_t piece)
{
    frame_parser p;
    std::vector<std::string> found;
    frame f;
    for (size_t at = 0; at < size; at += piece) {
        p.feed(data + at, piece < size - at ? piece : size - at);
        while (p.next(f))
            found.push_back(encoded(f));
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 97;
    ++data;
    --size;

    const std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t each : {size ? size : 1, piece}) {
        size_t from = 0;
        for (const std::string& f : frames_of(data, size, each)) {
            const size_t at = input.find(f, from);
            FUZZ_CHECK(at != std::string::npos);
            from = at + f.size();
        }
    }

    for (items kind : {items::samples, items::edges}) {
        recording_stream s(kind);
        for (size_t at = 0; at < size; at += piece)
            s.feed(data + at, piece < size - at ? piece : size - at);
        int64_t lost = 0;
        for (int16_t v : s.samples()) {
            FUZZ_CHECK(v == LOST_SAMPLE || (v >= 0 && v <= 1023));
            lost += v == LOST_SAMPLE;
        }
        FUZZ_CHECK(s.lost() >= 0 && s.repeated() >= 0);
        if (kind == items::samples)
            FUZZ_CHECK(lost <= s.lost());
    }
    return 0;
}
