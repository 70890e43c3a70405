// A recording's items in order, as its frames come: the frames' 16-bit
// numbers unwrapped against what came before, each gap kept as lost items
// (a sample lost is -1, never a value taken from elsewhere), a frame that came
// twice dropped, nothing taken after the end frame.
#pragma once

#include "recording/frames.h"

#include <cstdint>
#include <vector>

namespace recording {

constexpr int16_t LOST_SAMPLE = -1;

// What a recording sends: samples (RC, RB) or edges (RE).
enum class items { samples, edges };

class recording_stream {
public:
    explicit recording_stream(items kind = items::samples) : items_(kind) {}

    // Parses every complete frame of the bytes.
    void feed(const uint8_t* data, size_t size);
    // Takes one frame, as feed does with each it finds.
    void take(const frame& f);

    // The samples come and not yet dropped, from sample number first_sample().
    const std::vector<int16_t>& samples() const { return samples_; }
    int64_t first_sample() const { return first_sample_; }
    void drop_samples(size_t count);

    const std::vector<edge_item>& edges() const { return edges_; }
    int64_t first_edge() const { return first_edge_; }
    void drop_edges(size_t count);

    // The sample number of the trigger, -1 until it has come.
    int64_t trigger() const { return trigger_; }
    bool ended() const { return ended_; }
    const end_item& end() const { return end_; }

    // Samples or edges missing from the numbering (lost on the line or
    // dropped by the board, which numbers them all the same), frames that
    // came twice, stretches of damaged bytes.
    int64_t lost() const { return lost_; }
    int64_t repeated() const { return repeated_; }
    uint64_t damaged() const { return parser_.damaged(); }

private:
    // Where a frame's first item falls against the next one expected, by its
    // 16-bit number: negative for one already come.
    static int64_t offset(int64_t next, uint16_t index);
    void take_samples(const frame& f);
    void take_edges(const frame& f);
    void take_end(const frame& f);

    items items_;
    frame_parser parser_;
    std::vector<int16_t> samples_;
    int64_t first_sample_ = 0;
    int64_t next_sample_ = 0;
    std::vector<edge_item> edges_;
    int64_t first_edge_ = 0;
    int64_t next_edge_ = 0;
    int64_t trigger_ = -1;
    bool ended_ = false;
    end_item end_;
    int64_t lost_ = 0;
    int64_t repeated_ = 0;
};

}  // namespace recording
