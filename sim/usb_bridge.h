// The USB-serial chip that sits between a real board's UART and the
// computer.  It does not pass bytes on one by one: it holds them and sends
// what it holds when its flush timer ticks, or at once when enough are
// waiting.  The host's bytes reach the board only at the next USB frame.
// Both timers run free in wall-clock time, as the chip's own clock and the
// host's USB controller do, whatever pace the simulated processor keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct bridge_model {
    const char *name;
    int64_t flush_period_us;  // the chip's flush timer; 0: every byte goes at once
    size_t send_mark;         // this many bytes waiting are sent without waiting for the timer
    bool hold_from_first_byte;  // the timer starts when a byte comes into the empty buffer
};

// Full-speed USB schedules bulk OUT transfers once per 1 ms frame.
constexpr int64_t USB_FRAME_US = 1000;

// The model called `name`, or nullptr.
const bridge_model *find_bridge_model(const std::string &name);
// The model of a board whose UART is wired straight to the terminal.
const bridge_model &no_bridge();
// "none|uno|...", for usage messages.
std::string bridge_model_names();
// What the simulator says of a name that is not a model's.
std::string unknown_bridge_model(const std::string &name);

// The steady clock the bridge's timers run on, in microseconds.
int64_t wall_us();

// Bytes held until a free-running timer ticks or `mark` of them are waiting.
// Ticks fall every period from the last restart(); a period of 0 holds
// nothing, and a mark of 0 means no mark.
class timed_buffer {
public:
    void restart(int64_t period_us, size_t mark, int64_t now_us, bool from_first_byte = false);

    // Holds `bytes`; returns what is due at now_us: bytes held since before a
    // tick, then any batch that reached the mark.
    std::string add(const std::string &bytes, int64_t now_us);
    // What is due at now_us.
    std::string due(int64_t now_us);
    // Everything held, due or not.
    std::string take_all();

    // The tick at which the bytes now held go; INT64_MAX when none are held.
    int64_t next_release_us() const;
    size_t size() const { return held_.size(); }

private:
    int64_t tick_at(int64_t now_us) const;

    int64_t period_us_ = 0;
    int64_t start_us_ = 0;
    size_t mark_ = 0;
    bool from_first_byte_ = false;
    std::string held_;
    int64_t held_since_tick_ = 0;  // the tick period the oldest held byte came in
};
