// What a handle holds: the board's port in the serial layer, what the
// program set on its outputs, and the recording under way.
#pragma once

#include "firmware/pilote_board/pin_map.h"
#include "libpilote/pilote.h"
#include "recording/stream.h"

#include <cstdint>
#include <memory>
#include <string>

constexpr int32_t NOT_SET = -1;

enum class recording_kind { none, samples, edges };

struct recording_state {
    recording_kind kind = recording_kind::none;
    bool running = false;      // the board records (or is stopping)
    bool cut = false;          // the board went away meanwhile
    bool timed_out = false;    // the trigger never came
    bool host_stops = false;   // the host counts the scans and sends RX
    std::unique_ptr<recording::recording_stream> stream;
    pilote_recording_info info{};
    int32_t channels = 1;      // samples in a scan
    int64_t scans = 0;         // asked (0: until stopped)
    int64_t pre = 0;           // scans kept before the trigger
    bool trigger = false;      // a trigger was asked
    bool board_trigger = false;// the board applies it (a burst)
    double trigger_timeout_s = 0;
    int32_t started_ms = 0;
    int32_t kept_ms = 0;       // the last R command line sent
    int64_t handed = 0;        // scans (or edges) handed out
    int64_t first_kept = 0;    // the scan (from the start) of the first one handed out
    uint64_t edge_wraps = 0;   // the 32-bit tick count's wraps
    uint32_t last_ticks = 0;
};

struct pilote_board {
    int32_t port = 0;
    std::string path;
    bool limits_known = false;
    pilote_limits limits{};
    int32_t pwm[pin_map::CHANNEL_COUNT] = {NOT_SET, NOT_SET, NOT_SET, NOT_SET};  // by channel
    int32_t outputs[pin_map::CHANNEL_COUNT] = {NOT_SET, NOT_SET, NOT_SET, NOT_SET};
    recording_state rec;
};

// The handle on a port, for the hook that restores a board back after a
// cable knock; null when none.
pilote_board* board_on_port(int32_t port);

// Whether a recording still runs, once what has come is taken in (it may
// have ended by its count meanwhile).
bool still_recording(pilote_board& board);

// The recording's side of a board that came back: a recording under way
// was cut by the knock.
void recording_cut(pilote_board& board);
