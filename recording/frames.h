// The recording's frames on the wire (firmware/recording.md): the parser
// that finds them in the byte stream, and the encoder the board doubles and
// benchmarks send them with.
#pragma once

#include "firmware/pilote_board/wire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace recording {

constexpr size_t PAYLOAD_MAX = wire::SAMPLES_PER_FRAME / wire::SAMPLE_GROUP * wire::SAMPLE_GROUP_BYTES;
// The end frame's trigger when the burst had none.
constexpr uint16_t NO_TRIGGER = 0xFFFF;

constexpr size_t FRAME_MAX = wire::HEADER_BYTES + PAYLOAD_MAX + wire::CHECK_BYTES;

struct frame {
    uint8_t type = 0;
    uint8_t count = 0;
    uint16_t index = 0;
    uint8_t payload_bytes = 0;
    uint8_t payload[PAYLOAD_MAX] = {};
};

// The payload's length for a frame type and count, or -1 when the pair
// cannot occur (an unknown type, a count out of its range).
int payload_bytes_of(uint8_t type, uint8_t count);

uint16_t crc16(const uint8_t* data, size_t size);

// Takes the stream as it comes, in pieces of any size, and hands out the
// frames whose check matches, in order. Bytes that are not part of such a
// frame (noise, a frame cut or damaged) are passed over up to the next SYNC
// that starts a good one; each stretch of them counts as one damaged frame.
class frame_parser {
public:
    void feed(const uint8_t* data, size_t size);
    // The next good frame; false when none is complete yet.
    bool next(frame& out);
    // Stretches of bytes thrown away between good frames.
    uint64_t damaged() const { return damaged_; }
    // Bytes thrown away in all.
    uint64_t skipped_bytes() const { return skipped_bytes_; }
    // Bytes waiting for the rest of their frame.
    size_t pending() const { return buffer_.size() - start_; }

private:
    void skip(size_t count);
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool skipping_ = false;
    uint64_t damaged_ = 0;
    uint64_t skipped_bytes_ = 0;
};

// The samples of a "D" frame, 10 bits each; count of them.
void unpack_samples(const frame& f, uint16_t* samples);

struct edge_item {
    uint8_t pin = 0;      // 2, 4, 7 or 8
    bool rising = false;
    uint32_t ticks = 0;   // wire::EDGE_TICK_CYCLES clock cycles each, from the start
};
void unpack_edges(const frame& f, edge_item* edges);

struct end_item {
    uint8_t reason = wire::END_COUNT;
    uint16_t dropped = 0;         // the board could not send them
    uint16_t trigger = NO_TRIGGER; // a burst's trigger sample
    uint32_t taken = 0;           // samples or edges taken in all
};
end_item unpack_end(const frame& f);

// Whole frames as the firmware sends them.
std::string samples_frame(uint16_t index, const uint16_t* samples, size_t count);
std::string edges_frame(uint16_t index, const edge_item* edges, size_t count);
std::string trigger_frame(uint16_t sample);
std::string end_frame(const end_item& end);

}  // namespace recording
