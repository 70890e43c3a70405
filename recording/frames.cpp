/*
 * Turns the byte stream into checked frames and back. feed appends bytes to one buffer, and next
 * walks it from start_: it waits while a frame is incomplete, steps over bytes that cannot start a
 * good one, and copies a good one out. A frame is SYNC, type, count, a 16-bit index, the payload
 * and a CRC, with numbers low byte first. The unpack functions expect a frame that next has
 * accepted, since they check nothing themselves; the encoders at the end build the same layout
 * through framed.
 */
#include "recording/frames.h"

#include "firmware/pilote_board/pin_map.h"

#include <cstring>

namespace recording {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift: p[3] << 24 as a plain int could reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put16(std::string& s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}

void put32(std::string& s, uint32_t v)
{
    put16(s, uint16_t(v & 0xFFFF));
    put16(s, uint16_t(v >> 16));
}

// A partial group's unused samples are zeros: anything else is damage the
// check happened to miss.
bool padding_clear(const uint8_t* payload, uint8_t count)
{
    const uint8_t used = count % wire::SAMPLE_GROUP;
    if (used == 0)
        return true;
    // Only the last group can be partial; it comes after the count / SAMPLE_GROUP full ones.
    const uint8_t* group = payload + count / wire::SAMPLE_GROUP * wire::SAMPLE_GROUP_BYTES;
    for (uint8_t i = used; i < wire::SAMPLE_GROUP; ++i)
        if (group[i] != 0)
            return false;
    // The group's last byte holds two high bits for each sample, the first sample lowest. With one
    // sample used, everything above bits 0 and 1 must be zero.
    return (group[wire::SAMPLE_GROUP] >> (2 * used)) == 0;
}

// The bits and bytes the firmware always leaves clear are clear, and an end's
// reason is one it gives: a frame whose check matched by chance is not one.
bool layout_kept(uint8_t type, uint8_t count, const uint8_t* payload)
{
    switch (type) {
    case wire::FRAME_SAMPLES:
        return padding_clear(payload, count);
    case wire::FRAME_EDGES:
        for (uint8_t i = 0; i < count; ++i)
            if (payload[i * wire::EDGE_BYTES] & ~(wire::EDGE_RISING | wire::EDGE_CHANNEL_BITS))
                return false;
        return true;
    case wire::FRAME_END:
        return payload[0] >= wire::END_COUNT && payload[0] <= wire::END_LEASE && payload[1] == 0;
    default:
        return true;
    }
}

// The frame's length when a whole good one starts at `at`, else 0.
size_t good_frame_at(const uint8_t* at, size_t left)
{
    // The length is tested first, as type and count are read from the header just below.
    if (left < wire::HEADER_BYTES || at[0] != wire::SYNC)
        return 0;
    const int payload = payload_bytes_of(at[1], at[2]);
    if (payload < 0)
        return 0;
    const size_t whole = wire::HEADER_BYTES + size_t(payload) + wire::CHECK_BYTES;
    if (left < whole)
        return 0;
    // The CRC runs from the type to the end of the payload and leaves SYNC out, as framed computes
    // it.
    if (crc16(at + 1, wire::HEADER_BYTES - 1 + size_t(payload)) != le16(at + wire::HEADER_BYTES + payload))
        return 0;
    return layout_kept(at[1], at[2], at + wire::HEADER_BYTES) ? whole : 0;
}

bool good_frame_within(const uint8_t* at, size_t left)
{
    // Starts at 1 because offset 0 is the header in doubt.
    for (size_t i = 1; i < left; ++i)
        if (at[i] == wire::SYNC && good_frame_at(at + i, left - i) > 0)
            return true;
    return false;
}

std::string framed(uint8_t type, uint8_t count, uint16_t index, const std::string& payload)
{
    // The body is built apart from SYNC so that the CRC can be taken over it alone.
    std::string body;
    body += char(type);
    body += char(count);
    put16(body, index);
    body += payload;
    std::string f(1, char(wire::SYNC));
    f += body;
    put16(f, crc16(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return f;
}

}  // namespace

int payload_bytes_of(uint8_t type, uint8_t count)
{
    switch (type) {
    case wire::FRAME_SAMPLES:
        if (count < 1 || count > wire::SAMPLES_PER_FRAME)
            return -1;
        // Rounds up to whole groups: a partial group is sent at full length, its unused samples
        // zero.
        return (count + wire::SAMPLE_GROUP - 1) / wire::SAMPLE_GROUP * wire::SAMPLE_GROUP_BYTES;
    case wire::FRAME_EDGES:
        if (count < 1 || count > wire::EDGES_PER_FRAME)
            return -1;
        return count * wire::EDGE_BYTES;
    case wire::FRAME_TRIGGER:
        // Zero is a valid length here, so callers must test for a negative result, not for zero.
        return count == 0 ? 0 : -1;
    case wire::FRAME_END:
        return count == 0 ? wire::END_BYTES : -1;
    default:
        return -1;
    }
}

uint16_t crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i)
        crc = wire::crc16_update(crc, data[i]);
    return crc;
}

void frame_parser::feed(const uint8_t* data, size_t size)
{
    // What has been handed out goes before the buffer grows.
    if (start_ > 0 && (start_ == buffer_.size() || start_ >= 4096)) {
        // Erasing moves all the bytes that remain, so it waits until none do or at least 4096 have
        // been used. Pointers into the buffer do not outlive this call; next takes them afresh
        // each time round.
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

void frame_parser::skip(size_t count)
{
    // A stretch is counted at its first skip, and skipping_ stays set, across feeds too, until
    // next hands out a good frame. Three noise bytes and then a false SYNC make two skips and four
    // bytes, but one damaged stretch.
    if (!skipping_)
        ++damaged_;
    skipping_ = true;
    skipped_bytes_ += count;
    start_ += count;
}

bool frame_parser::next(frame& out)
{
    for (;;) {
        const uint8_t* at = buffer_.data() + start_;
        const size_t left = buffer_.size() - start_;
        if (left == 0)
            return false;
        if (at[0] != wire::SYNC) {
            const void* sync = std::memchr(at, wire::SYNC, left);
            // The distance is at least 1, since at[0] is not SYNC, so the loop moves on. With no
            // SYNC in sight, all that is left goes.
            skip(sync ? size_t(static_cast<const uint8_t*>(sync) - at) : left);
            continue;
        }
        if (left < wire::HEADER_BYTES)
            return false;
        const int payload = payload_bytes_of(at[1], at[2]);
        if (payload < 0) {
            // Only the SYNC byte is given up: the true frame may start among the bytes this false
            // header claimed.
            skip(1);
            continue;
        }
        const size_t whole = wire::HEADER_BYTES + size_t(payload) + wire::CHECK_BYTES;
        if (left < whole) {
            // A damaged header may claim more bytes than will ever come
            // before the recording's last frame: a good frame already in
            // after it shows the header false.
            if (!good_frame_within(at, left))
                return false;
            skip(1);
            continue;
        }
        // All the bytes are in, so a failure here is a wrong check or layout, and waiting for more
        // would not help.
        if (!good_frame_at(at, left)) {
            skip(1);
            continue;
        }
        out.type = at[1];
        out.count = at[2];
        out.index = le16(at + 3);
        out.payload_bytes = uint8_t(payload);
        // The payload is copied, so the frame stays valid after later feeds. out is untouched when
        // next returns false.
        std::memcpy(out.payload, at + wire::HEADER_BYTES, size_t(payload));
        start_ += whole;
        skipping_ = false;
        return true;
    }
}

void unpack_samples(const frame& f, uint16_t* samples)
{
    for (uint8_t i = 0; i < f.count; ++i) {
        const uint8_t* group = f.payload + i / wire::SAMPLE_GROUP * wire::SAMPLE_GROUP_BYTES;
        const uint8_t j = i % wire::SAMPLE_GROUP;
        // Second sample of a group (j = 1) with low byte 0xA5 and last byte 0x08: 0x08 >> 2 gives
        // 2, and the sample is 0x2A5, or 677.
        const uint8_t high = (group[wire::SAMPLE_GROUP] >> (2 * j)) & 0x3;
        samples[i] = uint16_t(group[j] | high << 8);
    }
}

void unpack_edges(const frame& f, edge_item* edges)
{
    for (uint8_t i = 0; i < f.count; ++i) {
        const uint8_t* e = f.payload + i * wire::EDGE_BYTES;
        edges[i].pin = pin_map::CHANNELS[e[0] & wire::EDGE_CHANNEL_BITS].binary_input;
        edges[i].rising = (e[0] & wire::EDGE_RISING) != 0;
        edges[i].ticks = le32(e + 1);
    }
}

end_item unpack_end(const frame& f)
{
    const uint8_t* p = f.payload;
    // p[1] is the byte that layout_kept requires to be zero.
    return {p[0], le16(p + 2), le16(p + 4), le32(p + 6)};
}

std::string samples_frame(uint16_t index, const uint16_t* samples, size_t count)
{
    std::string payload;
    for (size_t g = 0; g < count; g += wire::SAMPLE_GROUP) {
        uint8_t high = 0;
        for (size_t j = 0; j < wire::SAMPLE_GROUP; ++j) {
            // Past count the samples are zeros, which padding_clear requires. count must be 1 to
            // SAMPLES_PER_FRAME, or payload_bytes_of refuses the frame.
            const uint16_t s = g + j < count ? samples[g + j] & 0x3FF : 0;
            payload += char(s & 0xFF);
            high = uint8_t(high | (s >> 8) << (2 * j));
        }
        payload += char(high);
    }
    return framed(wire::FRAME_SAMPLES, uint8_t(count), index, payload);
}

std::string edges_frame(uint16_t index, const edge_item* edges, size_t count)
{
    std::string payload;
    for (size_t i = 0; i < count; ++i) {
        const int8_t channel = pin_map::input_channel(edges[i].pin);
        payload += char((channel < 0 ? 0 : channel) | (edges[i].rising ? wire::EDGE_RISING : 0));
        put32(payload, edges[i].ticks);
    }
    return framed(wire::FRAME_EDGES, uint8_t(count), index, payload);
}

// The trigger's sample number travels in the index field, so the frame needs no payload.
std::string trigger_frame(uint16_t sample) { return framed(wire::FRAME_TRIGGER, 0, sample, std::string()); }

std::string end_frame(const end_item& end)
{
    std::string payload;
    payload += char(end.reason);
    payload += char(0);
    put16(payload, end.dropped);
    put16(payload, end.trigger);
    put32(payload, end.taken);
    return framed(wire::FRAME_END, 0, 0, payload);
}

}  // namespace recording
