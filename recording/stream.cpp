/*
 * Puts the items of one recording back in order. feed runs the parser and gives each good frame to
 * take, which compares its index with the next item expected, appends what is new and counts gaps
 * and repeats. The end frame settles the total and closes the stream: later frames are ignored.
 */
#include "recording/stream.h"

namespace recording {

namespace {

// An end frame's total beyond what came by more than this is not filled in
// as lost samples one by one (a line cut for seconds): it is only counted.
constexpr int64_t TAIL_FILL_MAX = 65536;

}  // namespace

int64_t recording_stream::offset(int64_t next, uint16_t index)
{
    // The 16-bit difference read as signed: with 65534 expected, index 2 gives 4, a gap of four.
    // This holds only while a frame is less than 32768 items from the one expected.
    return int16_t(uint16_t(index - uint16_t(next)));
}

void recording_stream::feed(const uint8_t* data, size_t size)
{
    parser_.feed(data, size);
    frame f;
    while (parser_.next(f))
        take(f);
}

void recording_stream::take(const frame& f)
{
    if (ended_)
        return;
    switch (f.type) {
    case wire::FRAME_SAMPLES:
        take_samples(f);
        break;
    case wire::FRAME_EDGES:
        take_edges(f);
        break;
    case wire::FRAME_TRIGGER:
        // The first trigger frame wins; its number may lie ahead of the samples already in.
        if (trigger_ < 0)
            trigger_ = next_sample_ + offset(next_sample_, f.index);
        break;
    case wire::FRAME_END:
        take_end(f);
        break;
    }
}

void recording_stream::take_samples(const frame& f)
{
    const int64_t at = offset(next_sample_, f.index);
    if (at + f.count <= 0) {
        ++repeated_;
        return;
    }
    uint16_t values[wire::SAMPLES_PER_FRAME];
    unpack_samples(f, values);
    if (at > 0) {
        samples_.insert(samples_.end(), size_t(at), LOST_SAMPLE);
        lost_ += at;
    }
    for (int64_t i = at < 0 ? -at : 0; i < f.count; ++i)
        samples_.push_back(int16_t(values[i]));
    // With 8 samples, at = 3 advances by 11 and at = -2 by 6, the two already held being skipped.
    next_sample_ += (at > 0 ? at : 0) + f.count + (at < 0 ? at : 0);
}

void recording_stream::take_edges(const frame& f)
{
    const int64_t at = offset(next_edge_, f.index);
    if (at + f.count <= 0) {
        ++repeated_;
        return;
    }
    edge_item items[wire::EDGES_PER_FRAME];
    unpack_edges(f, items);
    // A gap in edges is only counted: edges_ gets no placeholder.
    if (at > 0)
        lost_ += at;
    for (int64_t i = at < 0 ? -at : 0; i < f.count; ++i)
        edges_.push_back(items[i]);
    next_edge_ += (at > 0 ? at : 0) + f.count + (at < 0 ? at : 0);
}

void recording_stream::take_end(const frame& f)
{
    ended_ = true;
    end_ = unpack_end(f);
    if (end_.trigger != NO_TRIGGER && trigger_ < 0)
        trigger_ = end_.trigger;
    // The end frame's total finds what was missing after the last frame.
    int64_t& next = items_ == items::edges ? next_edge_ : next_sample_;
    // taken is a full 32-bit total, so it needs no unwrapping. With 1000 expected and 1010 taken,
    // ten were lost.
    const int64_t tail = int64_t(end_.taken) - next;
    if (tail <= 0)
        return;
    lost_ += tail;
    if (items_ == items::samples && tail <= TAIL_FILL_MAX)
        samples_.insert(samples_.end(), size_t(tail), LOST_SAMPLE);
    next += tail;
}

void recording_stream::drop_samples(size_t count)
{
    count = count < samples_.size() ? count : samples_.size();
    samples_.erase(samples_.begin(), samples_.begin() + long(count));
    // next_sample_ stays as it is, so dropping does not disturb the placing of later frames.
    first_sample_ += int64_t(count);
}

void recording_stream::drop_edges(size_t count)
{
    count = count < edges_.size() ? count : edges_.size();
    edges_.erase(edges_.begin(), edges_.begin() + long(count));
    first_edge_ += int64_t(count);
}

}  // namespace recording
