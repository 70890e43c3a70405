/*
 * Builds frames with the encoders, passes them through frame_parser and compares what comes out.
 * The parse helper feeds a stream in pieces and collects the frames, and samples_of unpacks their
 * values. One layout is also checked against bytes written by hand, so that an encoder and a
 * decoder sharing the same mistake would not pass. The later tests damage or split the stream and
 * read the parser's damaged and pending counts.
 */
#include "recording/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace recording;

namespace {

// A piece of 0 feeds the whole stream at once. Pass a parser in used to read its counters
// afterwards; otherwise a local one is used and is gone on return, so a frame must carry its own
// payload.
std::vector<frame> parse(const std::string& stream, size_t piece = 0, frame_parser* used = nullptr)
{
    frame_parser local;
    frame_parser& p = used ? *used : local;
    std::vector<frame> frames;
    frame f;
    const size_t step = piece ? piece : stream.size() ? stream.size() : 1;
    for (size_t at = 0; at < stream.size(); at += step) {
        p.feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(step, stream.size() - at));
        // One feed can complete several frames, so the parser is drained before the next piece
        // goes in.
        while (p.next(f))
            frames.push_back(f);
    }
    return frames;
}

// Taking ints lets values above 127 be listed without a narrowing error, and appending one by one
// keeps zero bytes, where a string literal read as a C string would stop.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

std::vector<uint16_t> samples_of(const frame& f)
{
    std::vector<uint16_t> s(f.count);
    unpack_samples(f, s.data());
    return s;
}

}  // namespace

TEST(frames, check_is_ccitt_false)
{
    const std::string check = "123456789";
    // 0x29B1 is the published check value of this CRC for the text "123456789".
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x29B1);
}

// The layout written out by hand from the description: the low bytes, then
// the high bits with the first sample in bits 0-1, a partial group padded.
TEST(frames, samples_frame_layout)
{
    const uint16_t samples[] = {0x3FF, 0x000, 0x155, 0x2AA, 0x001};
    // Four samples take five bytes. For the first group the high bits are 3, 0, 1 and 2, packed as
    // 3 + (0 << 2) + (1 << 4) + (2 << 6) = 0x93. The fifth sample opens a second group, filled up
    // with zeros.
    const std::string body = bytes({'D', 5, 0x34, 0x12, 0xFF, 0x00, 0x55, 0xAA, 0x93, 0x01, 0, 0, 0, 0x00});
    // The check covers everything between the SYNC byte and itself, and goes out low byte first.
    const uint16_t check = crc16(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    const std::string expected = bytes({0xA5}) + body + bytes({check & 0xFF, check >> 8});
    EXPECT_EQ(samples_frame(0x1234, samples, 5), expected);

    const auto frames = parse(expected);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].index, 0x1234);
    EXPECT_EQ(samples_of(frames[0]), std::vector<uint16_t>(samples, samples + 5));
}

TEST(frames, every_count_and_value_round_trips)
{
    std::mt19937 random(7);
    for (size_t count = 1; count <= wire::SAMPLES_PER_FRAME; ++count) {
        std::vector<uint16_t> samples(count);
        for (auto& s : samples)
            s = uint16_t(random() % 1024);
        // Sets all ten bits in at least one sample of the frame, whatever the generator gave.
        samples[0] = 1023;
        const auto frames = parse(samples_frame(uint16_t(count), samples.data(), count));
        ASSERT_EQ(frames.size(), 1u) << count;
        EXPECT_EQ(samples_of(frames[0]), samples) << count;
    }
}

TEST(frames, edges_trigger_and_end)
{
    const edge_item edges[] = {{8, true, 0xDEADBEEF}, {2, false, 1}, {7, true, 0}, {4, false, 0xFFFFFFFF}};
    // The bytes within trigger and taken differ, so a swapped byte order would change the values
    // read back.
    const end_item end{wire::END_LEASE, 3, 0x0100, 0x01020304};
    const std::string stream = edges_frame(65535, edges, 4) + trigger_frame(700) + end_frame(end);
    const auto frames = parse(stream);
    ASSERT_EQ(frames.size(), 3u);

    EXPECT_EQ(frames[0].type, wire::FRAME_EDGES);
    EXPECT_EQ(frames[0].index, 65535);
    edge_item got[4];
    unpack_edges(frames[0], got);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].pin, edges[i].pin);
        EXPECT_EQ(got[i].rising, edges[i].rising);
        EXPECT_EQ(got[i].ticks, edges[i].ticks);
    }
    EXPECT_EQ(frames[1].type, wire::FRAME_TRIGGER);
    EXPECT_EQ(frames[1].index, 700);
    const end_item e = unpack_end(frames[2]);
    EXPECT_EQ(e.reason, end.reason);
    EXPECT_EQ(e.dropped, end.dropped);
    EXPECT_EQ(e.trigger, end.trigger);
    EXPECT_EQ(e.taken, end.taken);
}

TEST(frames, pieces_of_any_size_give_the_same_frames)
{
    uint16_t samples[64];
    for (int i = 0; i < 64; ++i)
        samples[i] = uint16_t(i * 16);
    std::string stream;
    for (uint16_t n = 0; n < 20; ++n)
        stream += samples_frame(uint16_t(n * 64), samples, 64) + trigger_frame(n);
    // A frame of 64 samples is 1 + 4 + 80 + 2 = 87 bytes, so the first piece of 86 stops one byte
    // short of its end and one of 87 lands on it.
    for (size_t piece : {1, 2, 7, 86, 87, 1000}) {
        const auto frames = parse(stream, piece);
        ASSERT_EQ(frames.size(), 40u) << piece;
        // Sample and trigger frames alternate, so position 38 holds the sample frame for n = 19.
        EXPECT_EQ(frames[38].index, 19 * 64) << piece;
    }
}

TEST(frames, damage_is_passed_over_to_the_next_good_frame)
{
    const uint16_t one[] = {100};
    const std::string good = samples_frame(1, one, 1);
    std::string flipped = samples_frame(2, one, 1);
    flipped[6] ^= 0x01;
    std::string bad_padding = samples_frame(3, one, 1);
    bad_padding[6] = 1;  // a padded sample's low byte, with a check that matches it
    {
        // Leaves out the SYNC byte and the two check bytes. With the check made to match again,
        // only the padding rule can refuse this frame.
        const std::string body = bad_padding.substr(1, bad_padding.size() - 3);
        const uint16_t c = crc16(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        bad_padding[bad_padding.size() - 2] = char(c & 0xFF);
        bad_padding[bad_padding.size() - 1] = char(c >> 8);
    }
    const struct {
        const char* what;
        std::string before;
        // Counts stretches of damage, not bytes: the seven bytes of noise count once. The long
        // header announces 87 bytes while 29 arrive in all, and both good frames within that span
        // must still come out.
        uint64_t damaged;
    } cases[] = {
        {"noise", "noise\r\n", 1},
        {"a bit flipped", flipped, 1},
        {"a frame cut short", good.substr(0, 5), 1},
        {"a SYNC and an impossible count", bytes({0xA5, 'D', 65, 0, 0}), 1},
        {"a SYNC and an unknown type", bytes({0xA5, 'Q', 0, 0, 0}), 1},
        {"nonzero padding", bad_padding, 1},
        {"a long frame's header with a short stream", bytes({0xA5, 'D', 64, 0, 0}), 1},
        {"nothing", "", 0},
    };
    for (const auto& c : cases) {
        frame_parser p;
        const auto frames = parse(c.before + good + good, 0, &p);
        ASSERT_EQ(frames.size(), 2u) << c.what;
        EXPECT_EQ(frames[0].index, 1) << c.what;
        EXPECT_EQ(samples_of(frames[0])[0], 100) << c.what;
        EXPECT_EQ(p.damaged(), c.damaged) << c.what;
        EXPECT_EQ(p.pending(), 0u) << c.what;
    }
}

// A SYNC byte inside a good frame's payload or check does not split it.
TEST(frames, sync_bytes_inside_a_frame)
{
    const uint16_t samples[] = {0xA5, 0xA5, 0x2A5, 0xA5};
    const std::string f = samples_frame(0xA5A5, samples, 4);
    frame_parser p;
    // Fed byte by byte, the parser meets each SYNC value in the index and samples before the frame
    // is complete, and must not take it for a new start.
    const auto frames = parse(f + f, 1, &p);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(samples_of(frames[1]), std::vector<uint16_t>(samples, samples + 4));
    EXPECT_EQ(p.damaged(), 0u);
}

TEST(frames, an_incomplete_frame_waits_for_its_rest)
{
    const uint16_t one[] = {5};
    const std::string f = samples_frame(0, one, 1);
    frame_parser p;
    // Holds back the last check byte. The parser must keep the other bytes pending and not count
    // them as damage.
    p.feed(reinterpret_cast<const uint8_t*>(f.data()), f.size() - 1);
    frame out;
    EXPECT_FALSE(p.next(out));
    EXPECT_EQ(p.pending(), f.size() - 1);
    p.feed(reinterpret_cast<const uint8_t*>(f.data()) + f.size() - 1, 1);
    EXPECT_TRUE(p.next(out));
    EXPECT_EQ(p.damaged(), 0u);
}
