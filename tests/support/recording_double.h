// A stand-in for a board whose firmware records (firmware/recording.md): a
// pseudo-terminal whose master side answers the readings' commands and RV,
// and streams a recording's frames in real time at the period it answers,
// with the lease, RX and the end frame, and damage on the line when asked.
#pragma once

#include "recording/frames.h"
#include "support/pty_line.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class recording_double {
public:
    enum class firmware { records, no_recording, silent };

    explicit recording_double(firmware kind = firmware::records);
    ~recording_double();
    recording_double(const recording_double&) = delete;
    recording_double& operator=(const recording_double&) = delete;

    const std::string& path() const { return pty_.path(); }

    // The value of a sample: its channel and its number in the recording.
    using signal = std::function<uint16_t(int channel, int64_t sample)>;
    void set_signal(signal s);
    void set_reading(int channel, int counts);
    void set_input(int pin, int level);
    // A continuous recording's trigger fires at this sample (-1: never); a
    // burst's comes after its pre-trigger scans, or never.
    void set_trigger_sample(int64_t sample);
    // The period the board answers, for a period asked (rounded as timer 1
    // would be); by default the one asked.
    void set_period_rounding(std::function<uint32_t(uint32_t)> round);
    // Edges, taken at their times in ticks from the start.
    void set_edges(std::vector<recording::edge_item> edges);
    // Each frame goes through this before the line: it may drop it (return
    // ""), damage it or send it twice. Given the frame and its number.
    void set_line(std::function<std::string(const std::string& frame, int64_t number)> line);

    // Every byte the library sent.
    std::string received() const;
    // Whether the line has come, waiting up to wait_ms for it.
    bool saw(const std::string& line, int wait_ms) const;
    // How many times a line came.
    int count_of(const std::string& line) const;
    bool recording() const { return recording_; }
    // The end frame's reason of the last recording, 0 before one ends.
    int last_end() const { return last_end_; }

    // The cable pulled: the line hangs up.
    void unplug();

private:
    using clock = std::chrono::steady_clock;
    void run();
    void take_line(const std::string& line);
    void start(char kind, uint32_t mask, uint32_t cycles, uint32_t count);
    void stream_samples();
    void stream_edges();
    void finish(uint8_t reason);
    void send_frame(const std::string& frame);
    void write_master(const std::string& bytes);

    firmware kind_;
    pty_line pty_;
    mutable std::mutex mutex_;
    std::string received_;
    std::string line_;
    int readings_[6] = {0, 0, 0, 0, 0, 0};
    int inputs_[9] = {};
    signal signal_;
    int64_t trigger_sample_ = -1;
    std::function<uint32_t(uint32_t)> round_;
    std::vector<recording::edge_item> edges_;
    std::function<std::string(const std::string&, int64_t)> line_damage_;

    // The recording under way.
    std::atomic<bool> recording_{false};
    std::atomic<int> last_end_{0};
    char mode_ = 0;        // 'C', 'B' or 'E'
    int channels_ = 1;
    int order_[6] = {};
    uint32_t cycles_ = 0;
    int64_t total_ = 0;    // samples (or edges) to take, 0 until stopped
    int64_t taken_ = 0;
    int64_t frames_ = 0;
    bool armed_trigger_ = false;  // an RT came for the next start
    bool trigger_on_ = false;     // the recording under way has one
    bool trigger_sent_ = false;
    int64_t pre_ = 0;
    clock::time_point started_;
    clock::time_point last_r_line_;
    std::vector<uint16_t> pending_;
    int64_t pending_first_ = 0;
    clock::time_point pending_since_;

    bool stop_ = false;
    std::thread thread_;
};
