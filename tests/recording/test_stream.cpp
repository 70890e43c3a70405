/*
 * Feeds encoded frames to recording_stream and checks how it rebuilds a recording from 16-bit
 * numbers. Sample values follow from their number through truth, so a misplaced sample can be
 * recognised. Lost samples are filled with LOST_SAMPLE, while lost edges are only counted. The end
 * frame closes the recording and gives the total taken, from which a missing tail is found. The
 * last test does the same over a line damaged at random.
 */
#include "firmware/pilote_board/pin_map.h"
#include "recording/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace recording;

namespace {

// The value of sample n in these tests' recordings.
uint16_t truth(int64_t n) { return uint16_t((n * 37 + 11) % 1024); }

std::string samples_from(int64_t first, size_t count)
{
    std::vector<uint16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = truth(first + int64_t(i));
    // The cast keeps the low 16 bits of the number, as the frame does, while the values come from
    // the full number.
    return samples_frame(uint16_t(first), s.data(), count);
}

// A recording of `total` samples in frames of `per_frame`, and its end.
std::vector<std::string> recording_of(int64_t total, size_t per_frame)
{
    std::vector<std::string> frames;
    // The last frame takes what is left: 1000 samples by 64 give 15 full frames and one of 40.
    for (int64_t n = 0; n < total; n += int64_t(per_frame))
        frames.push_back(samples_from(n, size_t(std::min<int64_t>(int64_t(per_frame), total - n))));
    end_item end;
    end.reason = wire::END_COUNT;
    end.taken = uint32_t(total);
    frames.push_back(end_frame(end));
    return frames;
}

void feed(recording_stream& s, const std::string& bytes)
{
    s.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(stream, numbers_run_on_across_the_16_bit_wrap)
{
    recording_stream s;
    // Far enough for the 16-bit number to wrap three times.
    const int64_t total = 3 * 65536 + 100;
    for (const std::string& f : recording_of(total, 64)) {
        feed(s, f);
        // The reader takes what came, as the library does.
        for (size_t i = 0; i < s.samples().size(); ++i)
            ASSERT_EQ(s.samples()[i], truth(s.first_sample() + int64_t(i)));
        // Dropping moves first_sample on. Since truth repeats every 1024 numbers, values alone
        // cannot show a slip of 65536; the final first_sample can.
        s.drop_samples(s.samples().size());
    }
    EXPECT_TRUE(s.ended());
    EXPECT_EQ(s.first_sample(), total);
    EXPECT_EQ(s.lost(), 0);
    EXPECT_EQ(s.repeated(), 0);
}

TEST(stream, gaps_repeats_and_a_missing_tail)
{
    const auto frames = recording_of(640, 64);  // 10 frames and the end
    recording_stream s;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The hole at frame 3 (samples 192 to 255) shows when frame 4 arrives with a later number.
        // The one at frame 9 has no sample frame after it and shows only through the end frame's
        // total of 640.
        if (i == 3 || i == 9)  // lost on the line; 9 is the last before the end
            continue;
        feed(s, frames[i]);
        if (i == 5)
            feed(s, frames[i]);  // came twice
    }
    ASSERT_EQ(s.samples().size(), 640u);
    for (int64_t n = 0; n < 640; ++n) {
        const bool lost = (n >= 192 && n < 256) || n >= 576;
        EXPECT_EQ(s.samples()[size_t(n)], lost ? LOST_SAMPLE : int16_t(truth(n))) << n;
    }
    EXPECT_EQ(s.lost(), 128);
    // A repeat is counted by the frame, not by its 64 samples.
    EXPECT_EQ(s.repeated(), 1);
}

TEST(stream, trigger_and_what_comes_after_the_end)
{
    recording_stream s;
    const int64_t start = 65536 * 2 - 10;
    // Numbers far along: the trigger's 16-bit number is read near them.
    for (int64_t n = 0; n < start; n += 64)
        feed(s, samples_from(n, size_t(std::min<int64_t>(64, start - n))));
    // start + 5 is 131067, sent as 65531. The stream must read it as the number near its present
    // position, 65536 + 65531, though that sample has not come yet.
    feed(s, trigger_frame(uint16_t(start + 5)));  // a crossing not yet sent
    feed(s, trigger_frame(uint16_t(start + 50)));  // only the first counts
    feed(s, samples_from(start, 64));
    EXPECT_EQ(s.trigger(), start + 5);

    end_item end;
    end.reason = wire::END_STOPPED;
    end.taken = uint32_t(start + 64);
    feed(s, end_frame(end));
    feed(s, samples_from(start + 64, 64));  // a stale frame after the end
    EXPECT_TRUE(s.ended());
    EXPECT_EQ(s.end().reason, wire::END_STOPPED);
    EXPECT_EQ(s.first_sample() + int64_t(s.samples().size()), start + 64);
}

TEST(stream, a_bursts_trigger_comes_in_its_end_frame)
{
    recording_stream s;
    for (const std::string& f : recording_of(1000, 64))
        feed(s, f);
    // recording_of leaves the end frame's trigger at its default, which must read as no trigger.
    EXPECT_EQ(s.trigger(), -1);
    recording_stream b;
    feed(b, samples_from(0, 64));
    end_item end;
    end.trigger = 20;
    end.taken = 64;
    feed(b, end_frame(end));
    EXPECT_EQ(b.trigger(), 20);
}

TEST(stream, edges_numbered_and_counted)
{
    recording_stream s(items::edges);
    std::vector<edge_item> all;
    for (uint32_t i = 0; i < 48; ++i)
        all.push_back({pin_map::CHANNELS[i % 4].binary_input, i % 2 == 0, i * 1000});
    feed(s, edges_frame(0, all.data(), 16));
    feed(s, edges_frame(0, all.data(), 16));      // came twice
    feed(s, edges_frame(32, all.data() + 32, 16)); // 16..31 lost
    end_item end;
    end.taken = 50;  // two more than came
    feed(s, end_frame(end));
    // Edges 16 to 31 leave no placeholder, so position 16 holds edge 32, with 32 * 1000 ticks. The
    // 18 lost are those 16 plus the 2 that only the end frame's total reveals.
    ASSERT_EQ(s.edges().size(), 32u);
    EXPECT_EQ(s.edges()[16].ticks, 32000u);
    EXPECT_EQ(s.edges()[16].pin, pin_map::CHANNELS[0].binary_input);
    EXPECT_EQ(s.lost(), 18);
    EXPECT_EQ(s.repeated(), 1);
    EXPECT_TRUE(s.samples().empty());
}

// A line that drops, repeats and flips bytes at random: every sample handed
// out is either the one sent under its number or marked lost, and the
// numbering stays whole.
TEST(stream, a_damaged_line_is_never_misread)
{
    // A fixed seed gives the same damage on each run of the test.
    std::mt19937 random(2027);
    for (int run = 0; run < 20; ++run) {
        const int64_t total = 20000;
        std::string line;
        for (const std::string& f : recording_of(total, 1 + random() % 64)) {
            std::string damaged = f;
            // Four outcomes of twelve do damage, so about one frame in three is touched.
            switch (random() % 12) {
            case 0:
                // The length may run past the end of the frame; erase then stops at the end.
                damaged.erase(random() % damaged.size(), 1 + random() % 8);
                break;
            case 1:
                damaged[random() % damaged.size()] ^= char(1u << (random() % 8));
                break;
            case 2:
                damaged += f;
                break;
            case 3:
                damaged.insert(random() % damaged.size(), 1, char(wire::SYNC));
                break;
            default:
                break;
            }
            line += damaged;
        }
        recording_stream s;
        for (size_t at = 0; at < line.size();) {
            // Pieces of 1 to 300 bytes cut the line without regard to frame borders.
            const size_t piece = std::min<size_t>(1 + random() % 300, line.size() - at);
            s.feed(reinterpret_cast<const uint8_t*>(line.data()) + at, piece);
            at += piece;
        }
        int64_t lost = 0;
        for (size_t i = 0; i < s.samples().size(); ++i) {
            const int16_t v = s.samples()[i];
            if (v == LOST_SAMPLE)
                ++lost;
            else
                ASSERT_EQ(v, int16_t(truth(int64_t(i)))) << "run " << run << " sample " << i;
        }
        // The end frame can be damaged too. Without it the stream cannot know of a missing tail,
        // so the totals are compared only when it came.
        if (s.ended()) {
            EXPECT_EQ(int64_t(s.samples().size()), total) << run;
            EXPECT_EQ(lost, s.lost()) << run;
        }
        // Shows that the run really met damage: even with 64 samples a frame there are 313 sample
        // frames to hit.
        EXPECT_GT(s.damaged() + uint64_t(s.repeated()), 0u) << run;
    }
}
