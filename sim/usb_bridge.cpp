#include "usb_bridge.h"

#include <chrono>
#include <limits>

namespace {

// The Uno's ATmega16U2 runs the USB-serial firmware: a 128-byte ring buffer
// it sends from once more than 96 bytes wait ("nearly full") or when its
// timer 0 overflows, clk/256 at 16 MHz over 256 counts: 4.096 ms.  An FTDI
// FT232R sends a 64-byte USB packet, 2 bytes of which are modem status, so 62
// data bytes go as soon as they are there; otherwise its latency timer sends
// what it has, 16 ms by default, 1 ms in the kernel's low-latency mode
// (ASYNC_LOW_LATENCY).  "late" is no chip: it holds every answer 30 ms from
// its first byte, longer than the host waits for a letter, so that the byte
// arrives after the host has given up on it.
constexpr int UNO_NEARLY_FULL = 96;
constexpr int FTDI_PACKET_DATA = 64 - 2;

constexpr bridge_model MODELS[] = {
    // name       flush period   send mark             held from the first byte
    {"none",      0,             0,                    false},
    {"uno",       4096,          UNO_NEARLY_FULL + 1,  false},
    {"ftdi",      16000,         FTDI_PACKET_DATA,     false},
    {"ftdi-low",  1000,          FTDI_PACKET_DATA,     false},
    {"late",      30000,         0,                    true},
};

}  // namespace

const bridge_model *find_bridge_model(const std::string &name)
{
    for (const bridge_model &model : MODELS)
        if (name == model.name)
            return &model;
    return nullptr;
}

const bridge_model &no_bridge()
{
    return MODELS[0];
}

std::string bridge_model_names()
{
    std::string names;
    for (const bridge_model &model : MODELS)
        names += (names.empty() ? "" : "|") + std::string(model.name);
    return names;
}

std::string unknown_bridge_model(const std::string &name)
{
    return "unknown bridge model " + name + " (" + bridge_model_names() + ")";
}

int64_t wall_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void timed_buffer::restart(int64_t period_us, size_t mark, int64_t now_us, bool from_first_byte)
{
    period_us_ = period_us;
    mark_ = mark;
    from_first_byte_ = from_first_byte;
    start_us_ = now_us;
    held_since_tick_ = 0;
}

int64_t timed_buffer::tick_at(int64_t now_us) const
{
    return (now_us - start_us_) / period_us_;
}

std::string timed_buffer::due(int64_t now_us)
{
    if (held_.empty() || tick_at(now_us) <= held_since_tick_)
        return "";
    return take_all();
}

std::string timed_buffer::add(const std::string &bytes, int64_t now_us)
{
    if (period_us_ == 0)
        return bytes;
    std::string out = due(now_us);
    for (char byte : bytes) {
        if (held_.empty() && from_first_byte_)
            start_us_ = now_us;
        if (held_.empty())
            held_since_tick_ = tick_at(now_us);
        held_ += byte;
        if (mark_ > 0 && held_.size() >= mark_)
            out += take_all();
    }
    return out;
}

std::string timed_buffer::take_all()
{
    std::string out;
    out.swap(held_);
    return out;
}

int64_t timed_buffer::next_release_us() const
{
    if (held_.empty())
        return std::numeric_limits<int64_t>::max();
    return start_us_ + (held_since_tick_ + 1) * period_us_;
}
